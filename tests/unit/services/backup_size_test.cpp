/*
 * Checks backup_size on a tree that mixes nested files, an empty folder, links to a file and to
 * folders, and a missing path. A folder sums the regular files below it without following the
 * links inside it. A link given as the path itself is followed, and a failure comes back as the
 * system's error text.
 */
#include "services/database/backup_size.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

TEST(BackupSize, AFolderCountsItsRegularFilesBelowItAndNoLinks) {
    test::TempDir dir;
    fs::path raw = dir / "RAW_shop";
    fs::create_directories(raw / "sub" / "deeper");
    fs::create_directories(raw / "empty");
    test::write_file(raw / "t.frm", std::string(1000, 'f'));
    test::write_file(raw / "sub" / "t.MYD", std::string(70'000, 'd'));
    test::write_file(raw / "sub" / "deeper" / "t.MYI", "12345");
    test::write_file(dir / "outside", std::string(1'000'000, 'o'));
    fs::create_directory(dir / "other");
    test::write_file(dir / "other" / "big", std::string(500'000, 'b'));
    fs::create_symlink(dir / "outside", raw / "link to a file");
    fs::create_directory_symlink(dir / "other", raw / "sub" / "link to a folder");
    // This link points at the backup from outside. It counts only because it is the starting path.
    fs::create_directory_symlink(raw, dir / "link to the backup");

    struct Case {
        fs::path path;
        std::expected<std::uint64_t, std::string> size;
    };
    // 71'005 is 1000 + 70'000 + 5 from the three regular files. The 1'000'000 and 500'000 bytes
    // behind the inner links are left out.
    const std::vector<Case> cases{
        {raw, 71'005},
        {dir / "link to the backup", 71'005},  // the path itself is followed
        {raw / "empty", 0},
        {raw / "t.frm", 1000},
        {raw / "link to a file", 1'000'000},
        {dir / "missing", std::unexpected(std::string("No such file or directory (os error 2)"))},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_size(c.path.string()), c.size) << c.path;
}

}  // namespace
}  // namespace tarnwick::services
