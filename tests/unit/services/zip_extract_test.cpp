/*
 * Tests that extracting a zip into a target folder reproduces the packed files exactly across
 * compression methods. They also check that a lone top-level folder is lifted, that members whose
 * paths leave the target are skipped, and that a failure or cancel leaves the old target
 * untouched. Archives come either from the zip and 7z command-line tools, run through run_in, or
 * from the test zip writer, which can emit zstd members and damaged checksums. tree_of turns a
 * folder into a path-to-contents map so whole trees compare in one equality. Each case uses its
 * own TempDir, so nothing carries over between cases.
 */
#include "services/installer/zip_extract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "support/fixtures.h"
#include "support/zip_writer.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Every regular file below `root`, by relative path, with its bytes; folders as "<dir>".
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // std::map keeps paths sorted, so two trees compare equal whatever order the iterator visits
    // entries in.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root).string();
        // Folders get the marker "<dir>" so empty folders take part in the comparison too.
        tree[relative] = entry.is_directory() ? "<dir>" : read_file(entry.path());
    }
    return tree;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    // A seeded generator gives the same bytes on every run for a given seed; each char keeps the
    // low eight bits of one draw.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// A small PHP-like tree, wrapped in one top-level folder as the real archives are.
fs::path make_source_tree(const fs::path& where) {
    fs::path top = where / "php-8.3.0";
    fs::create_directories(top / "ext" / "deep");
    // Random bytes hardly compress, while the 4000 similar lines below compress well, so each
    // method handles both kinds of data.
    write_file(top / "php.exe", random_bytes(200 * 1024, 1));
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "extension=mod_" + std::to_string(i) + "\n";
    write_file(top / "php.ini-development", text);
    // A zero-length file and a folder with no files check that empty members survive the round
    // trip.
    write_file(top / "ext" / "deep" / "empty.dll", "");
    write_file(top / "ext" / "one.dll", "x");
    fs::create_directories(top / "emptyfolder");
    return top;
}

// Runs an archiver inside `folder` (so member names are relative) and fails the test if it fails.
void run_in(const fs::path& folder, const std::string& command) {
    // Output is thrown away and only the exit status counts; a non-zero status marks the test
    // failed.
    std::string line = "cd '" + folder.string() + "' && " + command + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

struct MethodCase {
    const char* name;
    const char* command;  // run in the source's parent, writing ../a.zip
};

// Each command runs in src and writes ../a.zip, so the archive sits in dir beside src. The test
// never creates the target's parent folders.
TEST(ExtractZip, EveryMethodUnpacksTheTreeByteForByteAndLiftsTheSingleFolder) {
    const std::vector<MethodCase> cases = {
        {.name = "zip stored", .command = "zip -q -r -0 ../a.zip php-8.3.0"},
        {.name = "zip deflate", .command = "zip -q -r -9 ../a.zip php-8.3.0"},
        {.name = "7z deflate", .command = "7z a -tzip -mm=Deflate ../a.zip php-8.3.0"},
        {.name = "7z deflate64", .command = "7z a -tzip -mm=Deflate64 ../a.zip php-8.3.0"},
        {.name = "7z bzip2", .command = "7z a -tzip -mm=BZip2 ../a.zip php-8.3.0"},
        {.name = "7z lzma", .command = "7z a -tzip -mm=LZMA ../a.zip php-8.3.0"},
        {.name = "7z lzma with end marker",
         .command = "7z a -tzip -mm=LZMA:eos ../a.zip php-8.3.0"},
        {.name = "7z xz", .command = "7z a -tzip -mm=XZ ../a.zip php-8.3.0"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        fs::create_directories(dir / "src");
        fs::path source = make_source_tree(dir / "src");
        run_in(dir / "src", row.command);
        fs::path target = dir / "laragon" / "bin" / "php" / "php-8.3";
        auto result = extract_zip(dir / "a.zip", target, never_cancelled);
        ASSERT_TRUE(result) << result.error();
        // The comparison is against the php-8.3.0 folder itself, not src, so its contents must sit
        // directly in the target.
        EXPECT_EQ(tree_of(target), tree_of(source));
    }
}

TEST(ExtractZip, ZstandardMembersAndRepeatedNames) {
    TempDir dir;
    // 100 KiB of random bytes followed by 300 KiB of one letter makes a member with both poorly
    // and well compressing parts.
    std::string big = random_bytes(100 * 1024, 7) + std::string(300 * 1024, 'z');
    // same.txt appears twice, first zstd and then plain; the later member wins, as the check for
    // "second" shows.
    test::write_zip(dir / "a.zip", {{.name = "top/big.bin", .data = big, .zstd = true},
                                    {.name = "top/same.txt", .data = "first", .zstd = true},
                                    {.name = "top/same.txt", .data = "second"},
                                    {.name = "top/empty", .data = "", .zstd = true}});
    auto result = extract_zip(dir / "a.zip", dir / "out", never_cancelled);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(dir / "out" / "big.bin"), big);
    EXPECT_EQ(read_file(dir / "out" / "same.txt"), "second");
    EXPECT_EQ(read_file(dir / "out" / "empty"), "");
}

TEST(ExtractZip, Deflate64WithRepeatedNamesStaysInStepWithTheDirectory) {
    TempDir dir;
    fs::create_directories(dir / "x" / "sub");
    write_file(dir / "x" / "f1.txt", std::string(50000, 'a'));
    write_file(dir / "x" / "f2.txt", random_bytes(40000, 3));
    write_file(dir / "x" / "sub" / "g.txt", std::string(30000, 'g'));
    run_in(dir.path(), "7z a -tzip -mm=Deflate64 d.zip x");
    // The same member name twice: both headers of the second file renamed to the first's name.
    std::string bytes = read_file(dir / "d.zip");
    // Both names are 8 bytes long, so the replacement changes no sizes or offsets. Every
    // occurrence, local and central, is rewritten.
    for (auto at = bytes.find("x/f2.txt"); at != std::string::npos; at = bytes.find("x/f2.txt"))
        bytes.replace(at, 8, "x/f1.txt");
    write_file(dir / "d.zip", bytes);
    auto result = extract_zip(dir / "d.zip", dir / "out", never_cancelled);
    ASSERT_TRUE(result) << result.error();
    // The later member, holding f2's bytes, replaces the first. The member after it still extracts
    // correctly, so reading kept its place past the duplicate.
    EXPECT_EQ(read_file(dir / "out" / "f1.txt"), read_file(dir / "x" / "f2.txt"));
    EXPECT_EQ(read_file(dir / "out" / "sub" / "g.txt"), read_file(dir / "x" / "sub" / "g.txt"));
}

TEST(ExtractZip, MembersThatLeaveTheFolderAreSkipped) {
    TempDir dir;
    fs::create_directories(dir / "deep" / "target");
    // Parent steps that climb out, leading slashes or backslashes, and drive prefixes all drop a
    // member. dir/../ok.txt resolves inside and lands as ok.txt. Dot segments vanish, and a
    // backslash acts as a folder separator.
    test::write_zip(dir / "a.zip", {{.name = "../up.txt", .data = "x"},
                                    {.name = "..\\up2.txt", .data = "x"},
                                    {.name = "/abs.txt", .data = "x"},
                                    {.name = "\\abs2.txt", .data = "x"},
                                    {.name = "C:drive.txt", .data = "x"},
                                    {.name = "d:/drive2.txt", .data = "x"},
                                    {.name = "dir/../../climb.txt", .data = "x"},
                                    {.name = "dir/../ok.txt", .data = "ok"},
                                    {.name = "./dot/./kept.txt", .data = "kept"},
                                    {.name = "win\\style.txt", .data = "w"}});
    fs::path target = dir / "deep" / "target";
    auto result = extract_zip(dir / "a.zip", target, never_cancelled);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{{"dot", "<dir>"},
                                                                   {"dot/kept.txt", "kept"},
                                                                   {"ok.txt", "ok"},
                                                                   {"win", "<dir>"},
                                                                   {"win/style.txt", "w"}}));
    // Nothing outside the target: the archive and the target are all there is.
    EXPECT_EQ(tree_of(dir.path()).size(), tree_of(target).size() + 3);  // a.zip, deep, deep/target
}

// old.txt is written into out before each extraction and appears in no expected tree, so
// extraction replaces the target rather than merging into it.
TEST(ExtractZip, WhatIsLiftedAndWhatStays) {
    struct Row {
        const char* name;
        std::vector<test::ZipMember> members;
        std::map<std::string, std::string> expected;
    };
    // Only the first row has a lone top folder to lift, and it lifts even though the folder member
    // comes after its file. The other rows keep their layout, and an empty archive leaves an empty
    // folder.
    const std::vector<Row> rows = {
        {.name = "file listed before its folder member",
         .members = {{.name = "top/sub/f.txt", .data = "f"}, {.name = "top/sub/", .data = ""}},
         .expected = {{"sub", "<dir>"}, {"sub/f.txt", "f"}}},
        {.name = "several top-level entries",
         .members = {{.name = "a/f", .data = "1"}, {.name = "b", .data = "2"}},
         .expected = {{"a", "<dir>"}, {"a/f", "1"}, {"b", "2"}}},
        {.name = "one single file",
         .members = {{.name = "only.txt", .data = "1"}},
         .expected = {{"only.txt", "1"}}},
        {.name = "empty archive", .members = {}, .expected = {}},
        {.name = "inner entry named like its folder stays inside",
         .members = {{.name = "top/top/f", .data = "1"}, {.name = "top/g", .data = "2"}},
         .expected = {{"g", "2"}, {"top", "<dir>"}, {"top/top", "<dir>"}, {"top/top/f", "1"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        test::write_zip(dir / "a.zip", row.members);
        fs::create_directories(dir / "out");
        write_file(dir / "out" / "old.txt", "from before");
        auto result = extract_zip(dir / "a.zip", dir / "out", never_cancelled);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(tree_of(dir / "out"), row.expected);
    }
}

TEST(ExtractZip, FailuresLeaveThePreviousFolderAsItWas) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& dir)> make;  // writes dir/a.zip
        std::string error;                              // the answer, or its start
    };
    // Builds a top folder holding a short file and a 10000-byte file, then archives it with the
    // given command from src into ../a.zip.
    auto from_tree = [](const char* command) {
        return [command](const fs::path& dir) {
            fs::create_directories(dir / "src" / "top");
            write_file(dir / "src" / "top" / "first.txt", "first");
            write_file(dir / "src" / "top" / "second.txt", std::string(10000, 's'));
            run_in(dir / "src", command);
        };
    };
    const std::vector<Row> rows = {
        {.name = "missing archive",
         .make = [](const fs::path&) {},
         .error = "No such file or directory (os error 2)"},
        {.name = "not a zip",
         .make =
             [](const fs::path& dir) { write_file(dir / "a.zip", "<html>404 Not Found</html>"); },
         .error = "invalid Zip archive: "},
        {.name = "truncated",
         .make =
             [](const fs::path& dir) {
                 test::write_zip(dir / "a.zip", {{.name = "f", .data = random_bytes(5000, 9)}});
                 // Cutting the archive from its full length to 3000 bytes removes the tail where a
                 // zip keeps its central directory.
                 fs::resize_file(dir / "a.zip", 3000);
             },
         .error = "invalid Zip archive: "},
        {.name = "flipped checksum",
         .make =
             [](const fs::path& dir) {
                 test::write_zip(dir / "a.zip",
                                 {{.name = "f", .data = "data", .damage_crc = true}});
             },
         .error = "Invalid checksum"},
        {.name = "flipped checksum of a zstd member",
         .make =
             [](const fs::path& dir) {
                 test::write_zip(dir / "a.zip",
                                 {{.name = "f", .data = "data", .zstd = true, .damage_crc = true}});
             },
         .error = "Invalid checksum"},
        {.name = "damaged deflate data",
         .make =
             [from_tree](const fs::path& dir) {
                 from_tree("zip -q -r -9 ../a.zip top")(dir);
                 // Overwrite the middle of the second member's compressed data.
                 std::string bytes = read_file(dir / "a.zip");
                 // find returns the first occurrence of the name, which is in the member's local
                 // header, so the overwritten span follows that header.
                 auto at = bytes.find("second.txt");
                 ASSERT_NE(at, std::string::npos);
                 for (std::size_t i = at + 40; i < at + 60; ++i) bytes[i] = static_cast<char>(0xff);
                 write_file(dir / "a.zip", bytes);
             },
         .error = "corrupt deflate stream"},
        {.name = "PPMd",
         .make = from_tree("7z a -tzip -mm=PPMd ../a.zip top"),
         .error = "unsupported Zip archive: Compression method not supported"},
        {.name = "AES",
         .make = from_tree("7z a -tzip -psecret -mem=AES256 ../a.zip top"),
         .error = "unsupported Zip archive: Password required to decrypt file"},
        {.name = "traditional encryption",
         .make = from_tree("zip -q -r -P secret ../a.zip top"),
         .error = "unsupported Zip archive: Password required to decrypt file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        row.make(dir.path());
        fs::create_directories(dir / "out" / "keep");
        write_file(dir / "out" / "keep" / "marker", "working install");
        auto result = extract_zip(dir / "a.zip", dir / "out", never_cancelled);
        ASSERT_FALSE(result);
        // Only the prefix is compared, so detail after it may vary.
        EXPECT_EQ(result.error().substr(0, row.error.size()), row.error) << result.error();
        EXPECT_EQ(tree_of(dir / "out"),
                  (std::map<std::string, std::string>{{"keep", "<dir>"},
                                                      {"keep/marker", "working install"}}));
        // No staging folder is left beside the target.
        std::size_t beside = 0;
        // Each entry other than out adds 1. The sum must equal the archive and src, counted only
        // when they exist, so any staging folder left behind would fail the check.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            beside += entry.path().filename() != "out";
        EXPECT_EQ(beside, fs::exists(dir / "a.zip") + fs::exists(dir / "src"));
    }
}

TEST(ExtractZip, ACancelKeepsThePreviousFolder) {
    TempDir dir;
    test::write_zip(dir / "a.zip", {{.name = "f", .data = "new"}});
    fs::create_directories(dir / "out");
    write_file(dir / "out" / "marker", "old");
    // The cancel callback answers true from the start, so out keeps its old marker and never
    // receives f.
    auto result = extract_zip(dir / "a.zip", dir / "out", [] { return true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cancelled");
    EXPECT_EQ(tree_of(dir / "out"), (std::map<std::string, std::string>{{"marker", "old"}}));
}

}  // namespace
}  // namespace tarnwick::services
