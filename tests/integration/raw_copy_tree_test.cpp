/*
 * Runs run_raw_backup and then run_restore through testhost_invoke on a folder tree with no server
 * behind it. The tree has nested folders, empty folders, spaces in its names, a 100 MiB random
 * file and a file that begins with a NUL byte. The test backs the tree up, restores it under
 * another name beside a file the target already holds, and checks that a name holding "../" is
 * refused and writes nothing. tree() and describe() turn a folder into a map from path to a short
 * summary, so a failed EXPECT_EQ prints a readable difference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Every entry by relative path: folders as "dir", files by size and hash (the big file is also
// compared whole below), so a failure prints a short list.
std::string describe(const std::string& bytes) {
    // Gives the byte count and the std::hash of the contents, so "kept" becomes "4:" followed by
    // its hash. A hash can collide, which is why the big file is also compared byte for byte.
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
}

// Keys are paths relative to root, so two trees under different roots compare equal. Folders map
// to "dir", so an empty folder missing from a copy shows up as a missing key.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries[fs::relative(entry.path(), root).string()] =
            entry.is_directory() ? "dir" : describe(test::read_file(entry.path()));
    }
    return entries;
}

TEST(RawCopyThroughTheStandIn, BackupAndRawRestoreCopyARealTreeByteForByte) {
    test::TempDir dir;
    fs::path source = dir / "data" / "shop";
    fs::create_directories(source / "sub folder" / "deeper");
    fs::create_directories(source / "empty folder");
    fs::create_directories(source / "sub folder" / "empty too");
    // A fixed seed gives the same 100 MiB on every run, so a failure can be reproduced.
    std::mt19937_64 random(42);
    std::string big(100 * 1024 * 1024, '\0');
    // Writes 8 bytes per step. 100 * 1024 * 1024 is a multiple of 8, so the i + 8 <= size bound
    // still fills every byte.
    for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
        std::uint64_t value = random();
        std::memcpy(big.data() + i, &value, 8);
    }
    test::write_file(source / "big table.MYD", big);
    test::write_file(source / "db.opt", "default-character-set=utf8mb4\n");
    // The length 5 is given because the literal starts with NUL; without it the constructor would
    // stop at that NUL and write an empty file.
    test::write_file(source / "sub folder" / "deeper" / "t 1.frm", std::string("\0\x01frm", 5));

    fs::path backup = dir / "backups" / "RAW_shop_2026";
    // No server answers on port 1: the folder's own files tell its tables.
    auto backed_up =
        test::testhost_invoke("run_raw_backup", ordered_json({{"host", "127.0.0.1"},
                                                              {"port", 1},
                                                              {"user", "root"},
                                                              {"password", ""},
                                                              {"sourceDir", source.string()},
                                                              {"destDir", backup.string()}})
                                                    .dump());
    EXPECT_EQ(
        backed_up,
        ordered_json({{"ok", "Raw backup of " + source.string() + " completed successfully."}}));
    // Taken after the backup, so the comparison also shows that the backup left the source tree
    // unchanged.
    auto expected = tree(source);
    EXPECT_EQ(tree(backup), expected);
    // describe() only hashes, so the big file is compared whole here.
    EXPECT_TRUE(test::read_file(backup / "big table.MYD") == big);

    // Put back under another name in the data folder, beside a file of the target it leaves alone.
    fs::create_directories(dir / "data" / "shop copy");
    // The target already holds a file the backup lacks; the restore must keep it and add the
    // backup's entries around it.
    test::write_file(dir / "data" / "shop copy" / "theirs", "kept");
    auto args = ordered_json({{"host", "127.0.0.1"},
                              {"port", 1},
                              {"user", "root"},
                              {"password", ""},
                              {"dbName", "shop copy"},
                              {"filePath", backup.string()},
                              {"mysqlDataPath", (dir / "data").string()}});
    auto restored = test::testhost_invoke("run_restore", args.dump());
    EXPECT_EQ(restored, ordered_json({{"ok", "Raw restore of shop copy completed successfully."}}));
    // The expected tree is the backup's tree plus the file that was already in the target.
    expected["theirs"] = describe("kept");
    EXPECT_EQ(tree(dir / "data" / "shop copy"), expected);
    EXPECT_TRUE(test::read_file(dir / "data" / "shop copy" / "big table.MYD") == big);

    args["dbName"] = "../escape";
    auto refused = test::testhost_invoke("run_restore", args.dump());
    EXPECT_EQ(refused,
              ordered_json({{"error", "Invalid database name for a raw restore: ../escape"}}));
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

}  // namespace
}  // namespace tarnwick
