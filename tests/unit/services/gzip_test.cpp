#include "services/database/gzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <optional>
#include <random>

#include "services/database/tool.h"
#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

std::string random_bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string header_of(const std::string& bytes) { return bytes.substr(0, GZIP_HEADER.size()); }

const std::string EXPECTED_HEADER("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// What the real gzip tool makes of `compressed`: the decompressed bytes, or nothing when it
// refuses the file.
std::optional<std::string> gunzip(const std::string& compressed) {
    test::TempDir dir;
    test::write_file(dir / "data.gz", compressed);
    auto output = run_tool("gzip", {"-dc", (dir / "data.gz").string()});
    if (!output || output->exit_code != 0) return std::nullopt;
    return output->stdout_bytes;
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

    std::expected<std::size_t, int> read(std::span<unsigned char> buffer) override {
        if (interrupt_ && (interrupted_ = !interrupted_)) return std::unexpected(EINTR);
        if (fail_at_ && at_ >= *fail_at_) return std::unexpected(error_);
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
    std::optional<std::size_t> fail_at_;
    int error_;
    std::size_t at_ = 0;
};

// A sink in the manner of a failing device: it takes at most `most` bytes per write, is
// interrupted before every write when asked, fails write number `fail_write` (counted from 0)
// with `write_error` (0: takes nothing), and fails its finish with `finish_error` when set.
struct SinkPlan {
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
        if (plan_.fail_write && writes_++ == *plan_.fail_write) {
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

    std::string bytes;
    int finishes = 0;

  private:
    SinkPlan plan_;
    bool interrupted_ = false;
    std::size_t writes_ = 0;
};

TEST(GzipStream, InterruptedAndShortCallsAreRepeatedUntilEverythingIsWritten) {
    struct Case {
        std::string name;
        std::string data;
        std::size_t read_chunk;
        bool interrupt_reads;
        SinkPlan sink;
    };
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "INSERT INTO `t` VALUES (" + std::to_string(i) + ",'row');\n";
    const std::vector<Case> cases{
        {.name = "empty", .data = "", .read_chunk = 8192, .interrupt_reads = false, .sink = {}},
        {.name = "text", .data = text, .read_chunk = 8192, .interrupt_reads = false, .sink = {}},
        {.name = "short reads",
         .data = text,
         .read_chunk = 1000,
         .interrupt_reads = true,
         .sink = {}},
        {.name = "random, short writes",
         .data = random_bytes(3 * GZIP_OUTPUT_BUFFER + 5),
         .read_chunk = 8192,
         .interrupt_reads = false,
         .sink = {.most = 4093, .interrupt = true}},
        {.name = "one byte per write",
         .data = random_bytes(GZIP_OUTPUT_BUFFER + 1),
         .read_chunk = 8192,
         .interrupt_reads = true,
         .sink = {.most = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.data, c.read_chunk, c.interrupt_reads);
        ScriptedSink sink(c.sink);
        auto compressed = gzip_stream(source, sink);
        ASSERT_TRUE(compressed.has_value()) << compressed.error();
        EXPECT_EQ(sink.finishes, 1);
        EXPECT_EQ(header_of(sink.bytes), EXPECTED_HEADER);
        EXPECT_EQ(gunzip(sink.bytes), c.data);
    }
}

TEST(GzipStream, EveryFailureOfTheEndsIsReported) {
    struct Case {
        std::string name;
        std::size_t
            size;  // of incompressible data: more than one output buffer fills during the copy
        std::optional<std::size_t> fail_read_at;
        SinkPlan sink;
        std::string error;
        int finishes;
    };
    const std::size_t big = 4 * GZIP_OUTPUT_BUFFER;
    const std::vector<Case> cases{
        {.name = "disk full during the copy",
         .size = big,
         .fail_read_at = {},
         .sink = {.fail_write = 0},
         .error = "Compression failed: No space left on device (os error 28)",
         .finishes = 0},
        {.name = "disk full at the end",
         .size = 100,
         .fail_read_at = {},
         .sink = {.fail_write = 0},
         .error = "Failed to finish compression: No space left on device (os error 28)",
         .finishes = 0},
        {.name = "disk full in the last buffer",
         .size = big,
         .fail_read_at = {},
         .sink = {.fail_write = 4},
         .error = "Failed to finish compression: No space left on device (os error 28)",
         .finishes = 0},
        {.name = "write without progress",
         .size = big,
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
        {.name = "source read fails",
         .size = big,
         .fail_read_at = 3 * 8192,
         .sink = {},
         .error = "Compression failed: Input/output error (os error 5)",
         .finishes = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(random_bytes(c.size), 8192, false, c.fail_read_at);
        ScriptedSink sink(c.sink);
        auto compressed = gzip_stream(source, sink);
        ASSERT_FALSE(compressed.has_value());
        EXPECT_EQ(compressed.error(), c.error);
        EXPECT_EQ(sink.finishes, c.finishes);
    }
}

// The trailer keeps the length modulo 2^32; the data never touches the disk.
TEST(GzipStream, LengthOver4GiBWrapsInTheTrailer) {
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
    const std::uint64_t size = (std::uint64_t{1} << 32) + 3;
    Zeros source(size);
    Tail sink;
    ASSERT_TRUE(gzip_stream(source, sink).has_value());

    std::string zeros(1 << 20, '\0');
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int i = 0; i < 4096; ++i)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), 3);
    auto le32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(sink.tail[at + i]);
        return value;
    };
    EXPECT_EQ(le32(sink.tail.size() - 8), static_cast<std::uint32_t>(crc));
    EXPECT_EQ(le32(sink.tail.size() - 4), 3u);
}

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

    ASSERT_TRUE(gzip_file(path("dump.sql"), path("dump.sql.gz")).has_value());
    EXPECT_EQ(test::read_file(path("dump.sql")), data);
    auto compressed = test::read_file(path("dump.sql.gz"));
    EXPECT_EQ(header_of(compressed), EXPECTED_HEADER);
    EXPECT_EQ(gunzip(compressed), data);

    // A new file is as private as its source.
    ASSERT_TRUE(gzip_file(path("dump.sql"), path("new.gz")).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(path("new.gz").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tarnwick::services
