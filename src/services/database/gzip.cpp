#include "services/database/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "services/database/partial_file.h"

namespace tarnwick::services {

namespace {

constexpr const char* SAME_FILE = "source and destination are the same file";
// What a write that takes no byte at all is reported as.
constexpr const char* WRITE_ZERO = "failed to write whole buffer";

class FileSource final : public ByteSource {
  public:
    explicit FileSource(platform::FileHandle& file) : file_(file) {}
    std::expected<std::size_t, int> read(std::span<unsigned char> buffer) override {
        return file_.read(buffer);
    }

  private:
    platform::FileHandle& file_;
};

class FileSink final : public ByteSink {
  public:
    explicit FileSink(platform::FileHandle& file) : file_(file) {}
    std::expected<std::size_t, int> write(std::span<const unsigned char> data) override {
        return file_.write(data);
    }
    std::expected<void, int> finish() override { return file_.sync_and_close(); }

  private:
    platform::FileHandle& file_;
};

void put_le32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A byte buffer that grows without clearing what it adds: the output of a block is written over
// at once, so zero-filling it first would only cost time.
class Buffer {
  public:
    [[nodiscard]] unsigned char* data() { return data_.get(); }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    // Room for at least `size` bytes, keeping the first `keep`.
    void reserve(std::size_t size, std::size_t keep) {
        if (size <= capacity_) return;
        auto bigger = std::make_unique_for_overwrite<unsigned char[]>(size);
        std::copy_n(data_.get(), keep, bigger.get());
        data_ = std::move(bigger);
        capacity_ = size;
    }

  private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
};

// One block on its way: the reader fills `input` (the dictionary, then the block's own bytes), a
// worker deflates it into `output`, the writer writes that out and frees the slot again.
struct Block {
    Buffer input;
    std::size_t dictionary = 0;
    std::size_t size = 0;
    bool last = false;
    Buffer output;
    std::size_t output_size = 0;
    uLong crc = 0;
    bool deflated = false;  // guarded by the pipeline's mutex
};

// Deflate state of one worker, released on every path. Each block gets it reset, so it starts
// as a new stream would.
class Deflater {
  public:
    Deflater() {
        // Negative window bits: a raw deflate stream; the header and trailer are ours.
        status_ = deflateInit2(&stream_, GZIP_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    }
    ~Deflater() {
        if (status_ == Z_OK) deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    [[nodiscard]] int status() const { return status_; }

    // Deflates `block` into its output: the header first for the first block; a sync flush at
    // its end, so that the next block can follow on a byte boundary, or the stream's end for the
    // last. The error is zlib's text.
    [[nodiscard]] std::optional<std::string> deflate_block(Block& block, bool first) {
        int status = deflateReset(&stream_);
        unsigned char* data = block.input.data() + block.dictionary;
        if (status == Z_OK && block.dictionary != 0) {
            status = deflateSetDictionary(&stream_, block.input.data(),
                                          static_cast<uInt>(block.dictionary));
        }
        if (status != Z_OK) return std::string(zError(status));
        block.crc = crc32(0L, data, static_cast<uInt>(block.size));

        // Room for the header, the trailer the writer adds, and the flush's few bytes.
        std::size_t used = first ? GZIP_HEADER.size() : 0;
        block.output.reserve(used + deflateBound(&stream_, block.size) + 64, 0);
        if (first) std::copy(GZIP_HEADER.begin(), GZIP_HEADER.end(), block.output.data());
        const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
        stream_.next_in = data;
        stream_.avail_in = static_cast<uInt>(block.size);
        while (true) {
            if (used == block.output.capacity())
                block.output.reserve(2 * block.output.capacity(), used);
            std::size_t room = block.output.capacity() - used;
            stream_.next_out = block.output.data() + used;
            stream_.avail_out = static_cast<uInt>(room);
            status = deflate(&stream_, flush);
            used += room - stream_.avail_out;
            if (status == Z_STREAM_END) break;
            if (status != Z_OK && status != Z_BUF_ERROR) return std::string(zError(status));
            // A flush is complete once deflate returns with output room to spare.
            if (flush == Z_SYNC_FLUSH && status == Z_OK && stream_.avail_out != 0) break;
            if (stream_.avail_out != 0) return std::string(zError(status));
        }
        block.output_size = used;
        return std::nullopt;
    }

  private:
    z_stream stream_{};
    int status_ = Z_STREAM_ERROR;
};

// The threads of one compression and what they share. Block `i` lives in slot `i % slots`; the
// reader waits for the writer to free a slot, so memory stays bounded whatever the file's size.
class Pipeline {
  public:
    Pipeline(ByteSource& source, ByteSink& sink, unsigned workers)
        : source_(source),
          sink_(sink),
          workers_(workers),
          slots_(workers * GZIP_BLOCKS_PER_THREAD) {}

    [[nodiscard]] std::expected<void, std::string> run() {
        std::vector<std::thread> threads;
        try {
            threads.emplace_back([this] { guarded([this] { read_blocks(); }); });
            for (unsigned i = 0; i < workers_; ++i)
                threads.emplace_back([this] { guarded([this] { deflate_blocks(); }); });
        } catch (const std::system_error& error) {
            fail(std::string(COPY_FAILED) + platform::system_error_text(error.code().value()));
        }
        guarded([this] { write_blocks(); });
        for (auto& thread : threads) thread.join();
        if (failure_) return std::unexpected(*failure_);
        if (auto finished = sink_.finish(); !finished) {
            return std::unexpected(std::string(FINISH_FAILED) +
                                   platform::system_error_text(finished.error()));
        }
        return {};
    }

  private:
    static constexpr const char* COPY_FAILED = "Compression failed: ";
    static constexpr const char* FINISH_FAILED = "Failed to finish compression: ";

    Block& slot(std::uint64_t index) { return slots_[index % slots_.size()]; }

    // The first failure wins; every thread stops at its next look.
    void fail(std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::move(text);
            stopping_ = true;
        }
        slot_freed_.notify_all();
        block_read_.notify_all();
        block_deflated_.notify_all();
    }

    // No exception leaves a thread of ours: memory running out fails the compression instead.
    void guarded(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& error) {
            fail(std::string(COPY_FAILED) + error.what());
        }
    }

    // Fills `block` from the source: a whole block, or less at the source's end.
    // Answers whether the end was reached, or nothing after a failure.
    std::optional<bool> fill(Block& block) {
        block.size = 0;
        while (block.size < GZIP_BLOCK_SIZE) {
            if (stopping_) return std::nullopt;
            auto got = source_.read(std::span(block.input.data() + block.dictionary + block.size,
                                              GZIP_BLOCK_SIZE - block.size));
            if (!got) {
                if (got.error() == EINTR) continue;
                fail(std::string(COPY_FAILED) + platform::system_error_text(got.error()));
                return std::nullopt;
            }
            if (*got == 0) return true;
            block.size += *got;
        }
        return false;
    }

    void hand_over(std::uint64_t index, bool last) {
        slot(index).last = last;
        {
            std::lock_guard lock(mutex_);
            read_ = index + 1;
            if (last) end_ = index + 1;
        }
        // At the end every idle worker has to see that nothing more comes.
        if (last) {
            block_read_.notify_all();
        } else {
            block_read_.notify_one();
        }
    }

    // A full block waits until the next read shows whether the source goes on, so that the
    // last block with data is the one that ends the stream.
    void read_blocks() {
        std::optional<std::uint64_t> waiting;
        for (std::uint64_t index = 0;; ++index) {
            {
                std::unique_lock lock(mutex_);
                slot_freed_.wait(lock,
                                 [&] { return stopping_ || index < written_ + slots_.size(); });
                if (stopping_) return;
            }
            Block& block = slot(index);
            block.input.reserve(GZIP_DICTIONARY_SIZE + GZIP_BLOCK_SIZE, 0);
            block.dictionary = 0;
            if (waiting) {
                Block& before = slot(*waiting);
                block.dictionary = std::min(GZIP_DICTIONARY_SIZE, before.size);
                std::copy_n(
                    before.input.data() + before.dictionary + before.size - block.dictionary,
                    block.dictionary, block.input.data());
            }
            auto ended = fill(block);
            if (!ended) return;
            if (waiting) {
                if (*ended && block.size == 0) {
                    hand_over(*waiting, true);
                    return;
                }
                hand_over(*waiting, false);
            }
            if (*ended) {
                hand_over(index, true);
                return;
            }
            waiting = index;
        }
    }

    void deflate_blocks() {
        Deflater deflater;
        if (deflater.status() != Z_OK) {
            fail(std::string(COPY_FAILED) + zError(deflater.status()));
            return;
        }
        while (true) {
            std::uint64_t index = 0;
            {
                std::unique_lock lock(mutex_);
                block_read_.wait(
                    lock, [&] { return stopping_ || taken_ < read_ || (end_ && taken_ >= *end_); });
                if (stopping_ || taken_ >= read_) return;
                index = taken_++;
            }
            Block& block = slot(index);
            if (auto failed = deflater.deflate_block(block, index == 0)) {
                fail((block.last ? FINISH_FAILED : COPY_FAILED) + *failed);
                return;
            }
            {
                std::lock_guard lock(mutex_);
                block.deflated = true;
            }
            block_deflated_.notify_one();
        }
    }

    // Writes all of `bytes`, repeating interrupted and short writes; the error text on failure.
    [[nodiscard]] std::optional<std::string> write_out(const unsigned char* bytes,
                                                       std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            auto put = sink_.write(std::span(bytes + done, size - done));
            if (!put) {
                if (put.error() == EINTR) continue;
                return platform::system_error_text(put.error());
            }
            if (*put == 0) return std::string(WRITE_ZERO);
            done += *put;
        }
        return std::nullopt;
    }

    void write_blocks() {
        uLong crc = crc32(0L, Z_NULL, 0);
        std::uint32_t size = 0;  // the length modulo 2^32, as the trailer stores it
        for (std::uint64_t index = 0;; ++index) {
            Block& block = slot(index);
            {
                std::unique_lock lock(mutex_);
                block_deflated_.wait(
                    lock, [&] { return stopping_ || (index < read_ && block.deflated); });
                if (stopping_) return;
                block.deflated = false;
            }
            // Read before the slot is freed: the reader may reuse it at once.
            const bool last = block.last;
            crc = crc32_combine(crc, block.crc, static_cast<z_off_t>(block.size));
            size += static_cast<std::uint32_t>(block.size);
            if (last) {
                block.output.reserve(block.output_size + 8, block.output_size);
                put_le32(block.output.data() + block.output_size, static_cast<std::uint32_t>(crc));
                put_le32(block.output.data() + block.output_size + 4, size);
                block.output_size += 8;
            }
            if (auto failed = write_out(block.output.data(), block.output_size)) {
                fail((last ? FINISH_FAILED : COPY_FAILED) + *failed);
                return;
            }
            {
                std::lock_guard lock(mutex_);
                written_ = index + 1;
            }
            slot_freed_.notify_one();
            if (last) return;
        }
    }

    ByteSource& source_;
    ByteSink& sink_;
    unsigned workers_;
    std::vector<Block> slots_;

    std::mutex mutex_;
    std::condition_variable slot_freed_;
    std::condition_variable block_read_;
    std::condition_variable block_deflated_;
    // Guarded by mutex_ (stopping_ is also read without it, between reads).
    std::atomic<bool> stopping_ = false;
    std::optional<std::string> failure_;
    std::uint64_t read_ = 0;     // blocks handed to the workers
    std::uint64_t taken_ = 0;    // blocks a worker has taken
    std::uint64_t written_ = 0;  // blocks written out, their slots free again
    std::optional<std::uint64_t> end_;
};

}  // namespace

unsigned gzip_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, GZIP_MAX_THREADS);
}

std::expected<void, std::string> gzip_stream(ByteSource& source, ByteSink& sink, unsigned threads) {
    Pipeline pipeline(source, sink, std::clamp(threads, 1u, GZIP_MAX_THREADS));
    return pipeline.run();
}

std::expected<void, std::string> gzip_file(const std::string& source_path,
                                           const std::string& destination_path) {
    auto source = platform::FileHandle::open_for_reading(source_path);
    if (!source) {
        return std::unexpected("Failed to open source file: " +
                               platform::system_error_text(source.error()));
    }
    // Emptying the destination would destroy the source when both name one file, by a link or
    // another spelling of the path; this is decided before anything is opened for writing.
    if (auto existing = platform::file_identity(destination_path);
        existing && *existing == source->identity()) {
        return std::unexpected(std::string("Failed to create destination file: ") + SAME_FILE);
    }
    // A file is written under a partial name and named only when complete, so a compression
    // cut short never leaves something that looks like a backup; a device or pipe is written
    // to directly. The partial file is created new here, never through a link, and is the
    // user's alone: it holds the database's data, whoever made the source.
    auto existing_destination = platform::FileHandle::open_for_reading(destination_path);
    bool direct = existing_destination && !existing_destination->is_regular();
    existing_destination = std::unexpected(0);
    if (direct) {
        auto destination = platform::FileHandle::open_for_writing(destination_path, 0600);
        if (!destination) {
            return std::unexpected("Failed to create destination file: " +
                                   platform::system_error_text(destination.error()));
        }
        // Checked again on the open handle, in case the path was swapped in between.
        if (destination->identity() == source->identity()) {
            return std::unexpected(std::string("Failed to create destination file: ") + SAME_FILE);
        }
        FileSource reader(*source);
        FileSink writer(*destination);
        return gzip_stream(reader, writer);
    }
    auto partial = create_partial_file(destination_path);
    if (!partial) {
        return std::unexpected("Failed to create destination file: " +
                               platform::system_error_text(partial.error()));
    }
    auto failed = [&](std::string text) -> std::expected<void, std::string> {
        remove_partial_file(*partial);
        return std::unexpected(std::move(text));
    };
    FileSource reader(*source);
    FileSink writer(partial->file);
    auto compressed = gzip_stream(reader, writer);
    if (!compressed) return failed(compressed.error());
    auto named = name_partial_file(*partial, destination_path);
    if (!named) return failed("Failed to create destination file: " + named.error());
    return {};
}

}  // namespace tarnwick::services
