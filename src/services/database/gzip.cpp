#include "services/database/gzip.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_handle.h"
#include "platform/system_error.h"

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

// Deflate state for one raw stream, released on every path.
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
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    int status_ = Z_STREAM_ERROR;
};

// The encoder's output buffer in front of the sink.
class Output {
  public:
    explicit Output(ByteSink& sink) : sink_(sink), buffer_(GZIP_OUTPUT_BUFFER) {}

    unsigned char* free_space() { return buffer_.data() + used_; }
    std::size_t free_size() const { return buffer_.size() - used_; }
    void produced(std::size_t count) { used_ += count; }

    void append(std::span<const unsigned char> bytes) {
        for (unsigned char byte : bytes) buffer_[used_++] = byte;
    }

    // Writes out everything collected; the error text on failure.
    [[nodiscard]] std::optional<std::string> flush() {
        std::size_t done = 0;
        while (done < used_) {
            auto put = sink_.write(std::span(buffer_.data() + done, used_ - done));
            if (!put) {
                if (put.error() == EINTR) continue;
                return platform::system_error_text(put.error());
            }
            if (*put == 0) return std::string(WRITE_ZERO);
            done += *put;
        }
        used_ = 0;
        return std::nullopt;
    }

  private:
    ByteSink& sink_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
};

// Feeds deflate until it has taken all its input (Z_NO_FLUSH) or ended the stream (Z_FINISH),
// writing out each buffer that fills up.
[[nodiscard]] std::optional<std::string> run_deflate(z_stream& stream, Output& output, int flush) {
    while (true) {
        if (output.free_size() == 0) {
            if (auto failed = output.flush()) return failed;
        }
        std::size_t room = output.free_size();
        stream.next_out = output.free_space();
        stream.avail_out = static_cast<uInt>(room);
        int status = deflate(&stream, flush);
        output.produced(room - stream.avail_out);
        if (status == Z_STREAM_END) return std::nullopt;
        if (status != Z_OK && status != Z_BUF_ERROR) return std::string(zError(status));
        // Room left over means deflate took every input byte; when ending, it means no progress.
        if (stream.avail_out != 0) {
            if (flush == Z_NO_FLUSH) return std::nullopt;
            return std::string(zError(status));
        }
    }
}

void put_le32(std::array<unsigned char, 8>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::expected<void, std::string> gzip_stream(ByteSource& source, ByteSink& sink) {
    Deflater deflater;
    if (deflater.status() != Z_OK) {
        return std::unexpected("Compression failed: " + std::string(zError(deflater.status())));
    }
    z_stream& stream = deflater.stream();
    Output output(sink);
    output.append(GZIP_HEADER);

    std::vector<unsigned char> chunk(GZIP_READ_CHUNK);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint32_t size = 0;  // the length modulo 2^32, as the trailer stores it
    while (true) {
        auto got = source.read(chunk);
        if (!got) {
            if (got.error() == EINTR) continue;
            return std::unexpected("Compression failed: " +
                                   platform::system_error_text(got.error()));
        }
        if (*got == 0) break;
        crc = crc32(crc, chunk.data(), static_cast<uInt>(*got));
        size += static_cast<std::uint32_t>(*got);
        stream.next_in = chunk.data();
        stream.avail_in = static_cast<uInt>(*got);
        if (auto failed = run_deflate(stream, output, Z_NO_FLUSH)) {
            return std::unexpected("Compression failed: " + *failed);
        }
    }

    if (auto failed = run_deflate(stream, output, Z_FINISH)) {
        return std::unexpected("Failed to finish compression: " + *failed);
    }
    std::array<unsigned char, 8> trailer{};
    put_le32(trailer, 0, static_cast<std::uint32_t>(crc));
    put_le32(trailer, 4, size);
    if (output.free_size() < trailer.size()) {
        if (auto failed = output.flush()) {
            return std::unexpected("Failed to finish compression: " + *failed);
        }
    }
    output.append(trailer);
    if (auto failed = output.flush())
        return std::unexpected("Failed to finish compression: " + *failed);
    if (auto finished = sink.finish(); !finished) {
        return std::unexpected("Failed to finish compression: " +
                               platform::system_error_text(finished.error()));
    }
    return {};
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
    // A new destination gets the source's permissions, so a private dump stays private.
    auto destination =
        platform::FileHandle::open_for_writing(destination_path, source->mode() & 0777);
    if (!destination) {
        return std::unexpected("Failed to create destination file: " +
                               platform::system_error_text(destination.error()));
    }
    // Checked again on the open handle, in case the path was swapped in between.
    if (destination->identity() == source->identity()) {
        return std::unexpected(std::string("Failed to create destination file: ") + SAME_FILE);
    }
    if (auto emptied = destination->truncate(); !emptied) {
        return std::unexpected("Failed to create destination file: " +
                               platform::system_error_text(emptied.error()));
    }
    FileSource reader(*source);
    FileSink writer(*destination);
    return gzip_stream(reader, writer);
}

}  // namespace tarnwick::services
