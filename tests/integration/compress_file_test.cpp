/*
 * Checks the test host's `compress_file` command against the real `gzip` tool. `compress` sends
 * the source and destination paths as JSON and returns the command's answer. `gzip_tool` runs
 * `gzip` and throws only if it cannot start. The tests cover output that `gzip` tests and decodes
 * back to the exact source bytes, including sizes around `GZIP_BLOCK_SIZE`. They also cover a link
 * planted at the ".part" name, which must stay untouched, and failures that answer a precise error
 * while both sources stay byte for byte as written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "platform/process.h"
#include "services/database/gzip.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

// Magic bytes 1f 8b, deflate method 08, no flags, a zero modification time, no extra flags and OS
// byte ff.
const std::string HEADER("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

std::string random_bytes(std::size_t size) {
    // The fixed seed gives every run the same bytes, and random bytes barely compress, so each
    // block stays full.
    std::mt19937 generator(11);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string dump_text(std::size_t rows) {
    std::string text = "-- MariaDB dump 10.19\n";
    for (std::size_t i = 0; i < rows; ++i) {
        // Rows differ by `i * 7919 % 1000`: row 1 holds 'note 919' and row 2 holds 'note 838'.
        text += "INSERT INTO `orders` VALUES (" + std::to_string(i) + ",'note " +
                std::to_string(i * 7919 % 1000) + "',9.99);\n";
    }
    return text;
}

ordered_json compress(const std::string& source, const std::string& dest) {
    return test::testhost_invoke("compress_file",
                                 ordered_json{{"sourcePath", source}, {"destPath", dest}}.dump());
}

platform::ProcessOutput gzip_tool(const std::vector<std::string>& args) {
    auto output = platform::run_tool("gzip", args);
    if (!output) throw std::runtime_error(output.error());
    return *output;
}

TEST(CompressFile, RealGzipAcceptsTheOutputAndGivesBackTheSource) {
    struct Case {
        std::string name;
        std::string data;
    };
    // The sizes sit on either side of the block boundary: nothing, one byte, exactly one block,
    // and one block plus a byte.
    const std::vector<Case> cases{
        {"empty", ""},
        {"one byte", "x"},
        {"one block", std::string(services::GZIP_BLOCK_SIZE, 'q')},
        {"one block and a byte", random_bytes(services::GZIP_BLOCK_SIZE + 1)},
        {"dump of many blocks", dump_text(60000)},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = (dir / (c.name + ".sql")).string();
        test::write_file(source, c.data);
        EXPECT_EQ(compress(source, source + ".gz"), ordered_json({{"ok", nullptr}}));

        auto compressed = test::read_file(source + ".gz");
        EXPECT_EQ(compressed.substr(0, 10), HEADER);
        // `-t` checks the whole stream, trailer CRC included; `-dc` writes the decoded bytes to
        // standard output.
        EXPECT_EQ(gzip_tool({"-t", source + ".gz"}).exit_code, 0u);
        auto back = gzip_tool({"-dc", source + ".gz"});
        EXPECT_EQ(back.exit_code, 0u);
        EXPECT_TRUE(back.stdout_bytes == c.data);
        // The source is read rather than moved or deleted, so it keeps its bytes.
        EXPECT_EQ(test::read_file(source), c.data);
    }
    // Nothing in, nothing out: CRC-32 0 and length 0.
    auto empty = test::read_file(dir / "empty.sql.gz");
    // The trailer is the last eight bytes: four of CRC-32, then four of input length.
    EXPECT_EQ(empty.substr(empty.size() - 8), std::string(8, '\0'));
}

// What stands at the name the compression once wrote under, a link to a file of the user's or a
// hard link to it, is never written through: the file keeps its content and mode, and the
// backup is a new file of the user's alone.
TEST(CompressFile, ALinkAtThePartialNameIsNeverWrittenThrough) {
    test::TempDir dir;
    const auto source = dir / "shop.sql";
    const auto precious = dir / "precious";
    // The destination name plus ".part", the partial name the compression once wrote under.
    const auto planted = dir / "shop.sql.gz.part";
    const auto dest = dir / "shop.sql.gz";
    const std::string data = dump_text(2000);
    test::write_file(source, data);
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        // Each round starts without the planted link or the destination, and with `precious` reset
        // to "mine" at mode 0644.
        std::filesystem::remove(planted);
        std::filesystem::remove(dest);
        test::write_file(precious, "mine");
        ASSERT_EQ(::chmod(precious.c_str(), 0644), 0);
        if (hard) {
            std::filesystem::create_hard_link(precious, planted);
        } else {
            std::filesystem::create_symlink(precious, planted);
        }
        // With the umask at 0, a 0600 destination shows the program's own choice of mode; the
        // umask is restored right after the call.
        mode_t saved = ::umask(0);
        auto answer = compress(source.string(), dest.string());
        ::umask(saved);
        EXPECT_EQ(answer, ordered_json({{"ok", nullptr}}));
        EXPECT_EQ(test::read_file(precious), "mine");
        struct stat info {};
        ASSERT_EQ(::stat(precious.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        // The planted entry is still there and still leads to `precious`, so it reads "mine".
        EXPECT_EQ(std::filesystem::is_symlink(planted), !hard);
        EXPECT_EQ(test::read_file(planted), "mine");
        // `lstat`, so the destination itself must be a regular file and not a link left in place.
        ASSERT_EQ(::lstat(dest.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        auto back = gzip_tool({"-dc", dest.string()});
        EXPECT_EQ(back.exit_code, 0u);
        EXPECT_TRUE(back.stdout_bytes == data);
    }
}

TEST(CompressFile, FailuresNameTheirCauseAndLeaveTheSourceAlone) {
    test::TempDir dir;
    const auto path = [&](const std::string& name) { return (dir / name).string(); };
    const std::string small = "-- MariaDB dump\nCREATE TABLE t (id INT);\n";
    const std::string big = random_bytes(2 * services::GZIP_BLOCK_SIZE);
    test::write_file(path("small.sql"), small);
    test::write_file(path("big.sql"), big);
    // `hard.gz` and `soft.gz` are other names for `small.sql`; writing to either would truncate
    // the source, so each must be refused as the same file.
    std::filesystem::create_hard_link(path("small.sql"), path("hard.gz"));
    std::filesystem::create_symlink(path("small.sql"), path("soft.gz"));
    std::filesystem::create_directory(path("folder"));
    const std::string same =
        "Failed to create destination file: source and destination are the same file";
    struct Case {
        std::string source;
        std::string dest;
        std::string error;
    };
    // `folder/../small.sql` reached from the link `soft.gz` still resolves to one file on both
    // sides.
    const std::vector<Case> cases{
        {path("missing.sql"), path("missing.sql.gz"),
         "Failed to open source file: No such file or directory (os error 2)"},
        {path("folder"), path("folder.gz"),
         "Failed to open source file: Is a directory (os error 21)"},
        {path("small.sql"), path("nowhere/small.sql.gz"),
         "Failed to create destination file: No such file or directory (os error 2)"},
        {path("small.sql"), path("folder"),
         "Failed to create destination file: Is a directory (os error 21)"},
        {path("small.sql"), path("small.sql"), same},
        {path("small.sql"), path("hard.gz"), same},
        {path("small.sql"), path("soft.gz"), same},
        {path("soft.gz"), path("folder/../small.sql"), same},
        // The device is full from the first write: the end of the stream for a small source,
        // the copy itself for one of more than a block.
        {path("small.sql"), "/dev/full",
         "Failed to finish compression: No space left on device (os error 28)"},
        {path("big.sql"), "/dev/full", "Compression failed: No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.dest);
        // The whole answer must match exactly, not just contain the text.
        EXPECT_EQ(compress(c.source, c.dest), ordered_json({{"error", c.error}}));
        // After every failure, both sources still hold what was written to them.
        EXPECT_EQ(test::read_file(path("small.sql")), small);
        EXPECT_TRUE(test::read_file(path("big.sql")) == big);
    }
    // A source that cannot be opened leaves no destination behind.
    EXPECT_FALSE(std::filesystem::exists(path("missing.sql.gz")));
    EXPECT_FALSE(std::filesystem::exists(path("folder.gz")));

    // Without `destPath`, argument checking rejects the call before any file is made.
    auto without_dest = test::testhost_invoke(
        "compress_file", ordered_json{{"sourcePath", path("small.sql")}}.dump());
    EXPECT_EQ(without_dest,
              ordered_json({{"error",
                             "invalid args `destPath` for command `compress_file`: command "
                             "compress_file missing required key destPath"}}));
    EXPECT_FALSE(std::filesystem::exists(path("small.sql.gz")));
}

}  // namespace
}  // namespace tarnwick
