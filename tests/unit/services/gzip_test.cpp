/*
 * Tests gzip_stream and gzip_file through ByteSource and ByteSink classes that script short,
 * interrupted and failing reads and writes. Each output is checked three ways: by the system gzip
 * tool, by the restore's gunzip_stream, and across thread counts, which must give identical bytes.
 * The input is handled in GZIP_BLOCK_SIZE blocks, and the failure cases use that size to place
 * errors in the first, a middle or the last block. The thread count in /proc/self/task is taken
 * before and after, to show that every thread a compression starts has ended, including after a
 * failure.
 */
#include "services/database/gzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>

#include "platform/process.h"
#include "services/database/gunzip.h"
#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

// The same size and seed always give the same bytes. Every byte value can occur, so the data
// barely compresses.
std::string random_bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Returns the first GZIP_HEADER.size() bytes, for comparison with EXPECTED_HEADER.
std::string header_of(const std::string& bytes) { return bytes.substr(0, GZIP_HEADER.size()); }

const std::string EXPECTED_HEADER("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// What the real gzip tool makes of `compressed`: the decompressed bytes, or nothing when it
// refuses the file or its test of the file fails.
std::optional<std::string> gunzip(const std::string& compressed) {
    test::TempDir dir;
    test::write_file(dir / "data.gz", compressed);
    // gzip -t also checks the trailer, so a wrong checksum or length gives nullopt even when the
    // decompressed bytes look right.
    auto tested = platform::run_tool("gzip", {"-t", (dir / "data.gz").string()});
    if (!tested || tested->exit_code != 0) return std::nullopt;
    auto output = platform::run_tool("gzip", {"-dc", (dir / "data.gz").string()});
    if (!output || output->exit_code != 0) return std::nullopt;
    return output->stdout_bytes;
}

// What the restore's own decoder makes of `compressed`, or its error text.
std::string restore_decode(const std::string& compressed) {
    test::TempDir dir;
    test::write_file(dir / "data.gz", compressed);
    auto in = platform::FileHandle::open_for_reading(dir / "data.gz");
    auto out = platform::FileHandle::open_for_writing(dir / "data", 0600);
    if (!in || !out) return "cannot open";
    auto decoded = gunzip_stream(*in, *out);
    if (!decoded) return decoded.error();
    return test::read_file(dir / "data");
}

// The threads of this process; a compression leaves none of its own behind.
std::size_t thread_count() {
    // Linux keeps one entry per thread of the process under /proc/self/task.
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A source that hands out its bytes in reads of at most `chunk`, interrupted before every read
// when asked, and fails with `error` once `fail_at` bytes have been read.
class ScriptedSource final : public ByteSource {
  public:
    ScriptedSource(std::string bytes, std::size_t chunk, bool interrupt = false,
                   std::optional<std::size_t> fail_at = std::nullopt, int error = EIO)
        : bytes_(std::move(bytes)),
          chunk_(chunk),
          interrupt_(interrupt),
          fail_at_(fail_at),
          error_(error) {}

    // With interrupt_ set, every other call returns EINTR before doing anything, so a reader must
    // retry. Once fail_at_ bytes have been handed out, every later read fails with error_. At the
    // end of the data a read returns 0.
    std::expected<std::size_t, int> read(std::span<unsigned char> buffer) override {
        // The assignment flips interrupted_ on each call, and only the call that sets it to true
        // returns EINTR, so the pattern is EINTR, data, EINTR, data.
        if (interrupt_ && (interrupted_ = !interrupted_)) return std::unexpected(EINTR);
        if (fail_at_ && at_ >= *fail_at_) return std::unexpected(error_);
        // Each read takes the smallest of the buffer, the chunk and what is left. For example, 100
        // bytes with chunk 30 arrive as 30, 30, 30, 10, then 0.
        std::size_t count = std::min({buffer.size(), chunk_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, count, buffer.data());
        at_ += count;
        return count;
    }

  private:
    std::string bytes_;
    std::size_t chunk_;
    bool interrupt_;
    bool interrupted_ = false;
    // The number of bytes after which reads fail; nullopt never fails.
    std::optional<std::size_t> fail_at_;
    int error_;
    // How many bytes have been handed out so far.
    std::size_t at_ = 0;
};

// A sink in the manner of a failing device: it takes at most `most` bytes per write, is
// interrupted before every write when asked, fails write number `fail_write` (counted from 0)
// with `write_error` (0: takes nothing), and fails its finish with `finish_error` when set.
struct SinkPlan {
    // SIZE_MAX places no cap on a single write.
    std::size_t most = SIZE_MAX;
    bool interrupt = false;
    std::optional<std::size_t> fail_write{};
    int write_error = ENOSPC;
    int finish_error = 0;
};

class ScriptedSink final : public ByteSink {
  public:
    explicit ScriptedSink(SinkPlan plan) : plan_(plan) {}

    std::expected<std::size_t, int> write(std::span<const unsigned char> data) override {
        if (plan_.interrupt && (interrupted_ = !interrupted_)) return std::unexpected(EINTR);
        // writes_ counts only calls that got past the interrupt check, so EINTR returns do not use
        // up a number. With fail_write = 3, the fourth real attempt fails and later writes succeed
        // again.
        if (plan_.fail_write && writes_++ == *plan_.fail_write) {
            // Accepting 0 bytes without an error is a write that makes no progress.
            if (plan_.write_error == 0) return 0;
            return std::unexpected(plan_.write_error);
        }
        std::size_t count = std::min(data.size(), plan_.most);
        bytes.append(reinterpret_cast<const char*>(data.data()), count);
        return count;
    }
    std::expected<void, int> finish() override {
        ++finishes;
        if (plan_.finish_error != 0) return std::unexpected(plan_.finish_error);
        return {};
    }

    // Every byte accepted, in order, and the number of finish calls.
    std::string bytes;
    int finishes = 0;

  private:
    SinkPlan plan_;
    bool interrupted_ = false;
    std::size_t writes_ = 0;
};

// SQL-like lines with varying numbers, cut to exactly `size` bytes, so the text compresses well
// without being one repeated line.
std::string dump_text(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "INSERT INTO `t` VALUES (" + std::to_string(i) + ",'row " +
                std::to_string(i * 7919 % 1000) + "');\n";
    text.resize(size);
    return text;
}

TEST(GzipStream, EveryToolDecodesItAndTheBytesDoNotDependOnTheThreads) {
    struct Case {
        std::string name;
        std::string data;
    };
    const std::size_t block = GZIP_BLOCK_SIZE;
    const std::vector<Case> cases{
        {.name = "empty", .data = ""},
        {.name = "one byte", .data = "x"},
        {.name = "exactly one block", .data = dump_text(block)},
        {.name = "one block and a byte", .data = dump_text(block + 1)},
        {.name = "many blocks", .data = dump_text(9 * block + 4321)},
        {.name = "zeros", .data = std::string(5 * block, '\0')},
        {.name = "random bytes", .data = random_bytes(3 * block + 7)},
    };
    const std::size_t threads_before = thread_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> first;
        // Each thread count gets a fresh source and sink. The first output becomes the reference
        // that the others must match byte for byte.
        for (unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(threads);
            // The source hands out up to 100 KiB per read.
            ScriptedSource source(c.data, 100 * 1024);
            ScriptedSink sink({});
            auto compressed = gzip_stream(source, sink, threads);
            ASSERT_TRUE(compressed.has_value()) << compressed.error();
            EXPECT_EQ(sink.finishes, 1);
            if (!first) first = sink.bytes;
            EXPECT_TRUE(sink.bytes == *first);
        }
        EXPECT_EQ(header_of(*first), EXPECTED_HEADER);
        EXPECT_TRUE(gunzip(*first) == c.data);
        EXPECT_TRUE(restore_decode(*first) == c.data);
    }
    // Measured after all the cases, with every thread count, have run.
    EXPECT_EQ(thread_count(), threads_before);
    // Blocks primed with the bytes before them compress like one stream: zeros to almost nothing.
    ScriptedSource zeros(std::string(5 * block, '\0'), block);
    ScriptedSink sink({});
    ASSERT_TRUE(gzip_stream(zeros, sink, 2).has_value());
    // The limit is 1% of one block. With a 128 KiB block, for example, 640 KiB of zeros must
    // shrink below 1,310 bytes.
    EXPECT_LT(sink.bytes.size(), 5 * block / 500);
}

TEST(GzipStream, InterruptedAndShortCallsAreRepeatedUntilEverythingIsWritten) {
    struct Case {
        std::string name;
        std::string data;
        std::size_t read_chunk;
        bool interrupt_reads;
        SinkPlan sink;
    };
    // Each case forces a retry. Reads come in 1000-byte pieces split by EINTR. Writes take at most
    // 4093 bytes, split by EINTR. One case allows one byte per write, so every remaining byte must
    // be offered again.
    const std::vector<Case> cases{
        {.name = "short reads",
         .data = dump_text(2 * GZIP_BLOCK_SIZE + 99),
         .read_chunk = 1000,
         .interrupt_reads = true,
         .sink = {}},
        {.name = "random, short writes",
         .data = random_bytes(GZIP_BLOCK_SIZE + 5),
         .read_chunk = 8192,
         .interrupt_reads = false,
         .sink = {.most = 4093, .interrupt = true}},
        {.name = "one byte per write",
         .data = random_bytes(20000),
         .read_chunk = 8192,
         .interrupt_reads = true,
         .sink = {.most = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.data, c.read_chunk, c.interrupt_reads);
        ScriptedSink sink(c.sink);
        auto compressed = gzip_stream(source, sink, 4);
        ASSERT_TRUE(compressed.has_value()) << compressed.error();
        EXPECT_EQ(sink.finishes, 1);
        EXPECT_TRUE(gunzip(sink.bytes) == c.data);
    }
}

TEST(GzipStream, EveryFailureOfTheEndsIsReportedAndStopsEveryThread) {
    struct Case {
        std::string name;
        std::size_t size;  // of incompressible data, so that every block is one write
        std::optional<std::size_t> fail_read_at;
        SinkPlan sink;
        std::string error;
        // Expected calls to finish: 0 when the failure comes before finishing, 1 when finish
        // itself fails.
        int finishes;
    };
    const std::size_t many = 12 * GZIP_BLOCK_SIZE + 5;
    // Write n carries block n. "many" is 12 blocks plus 5 bytes, so there are 13 blocks, and write
    // 12 holds the last one. Failures on the last block, or on the only block of a 100-byte
    // source, are reported as finish failures. The read failure falls in block 5 (the sixth
    // block), after three 8192-byte reads into it.
    const std::vector<Case> cases{
        {.name = "disk full in the middle",
         .size = many,
         .fail_read_at = {},
         .sink = {.fail_write = 3},
         .error = "Compression failed: No space left on device (os error 28)",
         .finishes = 0},
        {.name = "disk full at the end of a small source",
         .size = 100,
         .fail_read_at = {},
         .sink = {.fail_write = 0},
         .error = "Failed to finish compression: No space left on device (os error 28)",
         .finishes = 0},
        {.name = "disk full in the last block",
         .size = many,
         .fail_read_at = {},
         .sink = {.fail_write = 12},
         .error = "Failed to finish compression: No space left on device (os error 28)",
         .finishes = 0},
        {.name = "write without progress",
         .size = many,
         .fail_read_at = {},
         .sink = {.fail_write = 1, .write_error = 0},
         .error = "Compression failed: failed to write whole buffer",
         .finishes = 0},
        {.name = "flush on close fails",
         .size = 100,
         .fail_read_at = {},
         .sink = {.finish_error = EIO},
         .error = "Failed to finish compression: Input/output error (os error 5)",
         .finishes = 1},
        {.name = "source read fails in the middle",
         .size = many,
         .fail_read_at = 5 * GZIP_BLOCK_SIZE + 3 * 8192,
         .sink = {},
         .error = "Compression failed: Input/output error (os error 5)",
         .finishes = 0},
    };
    const std::size_t threads_before = thread_count();
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(c.name + ", threads " + std::to_string(threads));
            // Reads are 8192 bytes. The random data keeps every block incompressible.
            ScriptedSource source(random_bytes(c.size), 8192, false, c.fail_read_at);
            ScriptedSink sink(c.sink);
            auto compressed = gzip_stream(source, sink, threads);
            ASSERT_FALSE(compressed.has_value());
            EXPECT_EQ(compressed.error(), c.error);
            EXPECT_EQ(sink.finishes, c.finishes);
            // Checked after every run, failed ones included.
            EXPECT_EQ(thread_count(), threads_before);
        }
    }
}

// The trailer keeps the length modulo 2^32; the data never touches the disk.
TEST(GzipStream, LengthOver4GiBWrapsInTheTrailer) {
    // Produces zeros until `size` bytes are used up and then returns 0, so no buffer of that size
    // is ever allocated.
    class Zeros final : public ByteSource {
      public:
        explicit Zeros(std::uint64_t size) : left_(size) {}
        std::expected<std::size_t, int> read(std::span<unsigned char> buffer) override {
            std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
            std::fill_n(buffer.data(), count, 0);
            left_ -= count;
            return count;
        }

      private:
        std::uint64_t left_;
    };
    // Keeps only the last 64 bytes written, which is enough to hold the 8-byte trailer.
    class Tail final : public ByteSink {
      public:
        std::expected<std::size_t, int> write(std::span<const unsigned char> data) override {
            tail.append(reinterpret_cast<const char*>(data.data()), data.size());
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            return data.size();
        }
        std::expected<void, int> finish() override { return {}; }
        std::string tail;
    };
    // 2^32 + 3 is 4,294,967,299 bytes, which wraps to 3 modulo 2^32.
    const std::uint64_t size = (std::uint64_t{1} << 32) + 3;
    Zeros source(size);
    Tail sink;
    ASSERT_TRUE(gzip_stream(source, sink).has_value());

    // The same CRC computed directly: 4096 reads of 1 MiB make 2^32 zero bytes, followed by 3
    // more.
    std::string zeros(1 << 20, '\0');
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int i = 0; i < 4096; ++i)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), 3);
    // Reads four bytes little-endian, starting at `at`.
    auto le32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(sink.tail[at + i]);
        return value;
    };
    // The trailer holds the CRC-32 and then the length, each as four little-endian bytes.
    EXPECT_EQ(le32(sink.tail.size() - 8), static_cast<std::uint32_t>(crc));
    EXPECT_EQ(le32(sink.tail.size() - 4), 3u);
}

// Each test gets its own temporary folder, and path() names a file inside it.
class GzipFile : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    test::TempDir dir_;
};

TEST_F(GzipFile, ReplacesTheDestinationAndKeepsTheSource) {
    const std::string data = random_bytes(50000) + std::string(30000, 'a');
    test::write_file(path("dump.sql"), data);
    ::chmod(path("dump.sql").c_str(), 0600);
    test::write_file(path("dump.sql.gz"), std::string(500000, 'x'));  // longer than the result

    // If the old file were written over in place rather than replaced, its longer tail of 'x'
    // would remain and the decoding check below would fail.
    ASSERT_TRUE(gzip_file(path("dump.sql"), path("dump.sql.gz")).has_value());
    EXPECT_EQ(test::read_file(path("dump.sql")), data);
    auto compressed = test::read_file(path("dump.sql.gz"));
    EXPECT_EQ(header_of(compressed), EXPECTED_HEADER);
    EXPECT_EQ(gunzip(compressed), data);

    // A new file is the user's alone, even from a source others can read.
    ::chmod(path("dump.sql").c_str(), 0644);
    ASSERT_TRUE(gzip_file(path("dump.sql"), path("new.gz")).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(path("new.gz").c_str(), &info), 0);
    // The 0777 mask drops the file-type bits, leaving only the permission bits to compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(GzipFile, AFullDeviceInTheMiddleStopsEveryThread) {
    const std::string data = random_bytes(6 * GZIP_BLOCK_SIZE);
    test::write_file(path("dump.sql"), data);
    const std::size_t threads_before = thread_count();
    // Every write to /dev/full fails with ENOSPC, so the first block's write fails before any
    // finishing step.
    auto compressed = gzip_file(path("dump.sql"), "/dev/full");
    ASSERT_FALSE(compressed.has_value());
    EXPECT_EQ(compressed.error(), "Compression failed: No space left on device (os error 28)");
    EXPECT_EQ(thread_count(), threads_before);
    // The failed compression leaves the source unchanged.
    EXPECT_TRUE(test::read_file(path("dump.sql")) == data);
}

}  // namespace
}  // namespace tarnwick::services
