/*
 * Tests the partial-file helpers used to write backups. create_partial_file makes a new empty file
 * beside the final path under a tagged name. name_partial_file moves it onto the final name,
 * remove_partial_file deletes it, and final_name_of_partial recovers the final name from a tagged
 * one. The tagged form is the final name, then .tarnwick-, six letters or digits, then .part.
 */
#include "services/database/partial_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

// An empty final name, a tag of five or seven characters, a dot in the tag, an extra suffix and
// another prefix are all rejected.
TEST(PartialFile, OnlyItsOwnNamesAreTakenForPartialFiles) {
    struct Case {
        std::string name;
        std::optional<std::string> final_name;
    };
    const std::vector<Case> cases{
        {"shop_1.sql.tarnwick-a1B2c3.part", "shop_1.sql"},
        {"shop 1.sql.gz.tarnwick-ZZZZZZ.part", "shop 1.sql.gz"},
        {".tarnwick-a1B2c3.part", std::nullopt},
        {"shop_1.sql.part", std::nullopt},
        {"shop_1.sql.tarnwick-a1B2c.part", std::nullopt},
        {"shop_1.sql.tarnwick-a1B2c34.part", std::nullopt},
        {"shop_1.sql.tarnwick-a1B.c3.part", std::nullopt},
        {"shop_1.sql.tarnwick-a1B2c3.part.keep", std::nullopt},
        {"shop_1.sql.other-a1B2c3.part", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(final_name_of_partial(c.name), c.final_name) << c.name;
}

TEST(PartialFile, IsCreatedNewAndPrivateUnderANameNobodyHolds) {
    test::TempDir dir;
    const fs::path final_path = dir / "shop_1.sql";
    // umask 0 means the 0600 checked below comes from the code itself and not from the process
    // mask; the old mask is restored after the loop.
    mode_t saved = ::umask(0);
    std::set<fs::path> names;
    for (int i = 0; i < 20; ++i) {
        auto partial = create_partial_file(final_path);
        ASSERT_TRUE(partial.has_value()) << partial.error();
        EXPECT_EQ(partial->path.parent_path(), dir.path());
        EXPECT_EQ(final_name_of_partial(partial->path.filename().string()), "shop_1.sql");
        struct stat info {};
        ASSERT_EQ(::lstat(partial->path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        // Twenty calls on one final path must each get a distinct name.
        EXPECT_TRUE(names.insert(partial->path).second) << partial->path;
    }
    ::umask(saved);
    // A folder that does not exist makes creation fail.
    EXPECT_FALSE(create_partial_file(dir / "missing" / "shop.sql").has_value());
}

// After its file is moved away and another takes its name, both naming and removal refuse, so the
// other file survives and no final file appears.
TEST(PartialFile, IsNamedAndRemovedOnlyWhileItsNameStillNamesIt) {
    test::TempDir dir;
    auto partial = create_partial_file(dir / "shop.sql");
    ASSERT_TRUE(partial.has_value());
    ASSERT_TRUE(partial->file.write_all("dump").has_value());
    // Someone else's file renamed into its place.
    fs::rename(partial->path, dir / "moved away");
    test::write_file(partial->path, "theirs");
    EXPECT_FALSE(name_partial_file(*partial, dir / "shop.sql").has_value());
    remove_partial_file(*partial);
    EXPECT_EQ(test::read_file(partial->path), "theirs");
    EXPECT_FALSE(fs::exists(dir / "shop.sql"));

    auto good = create_partial_file(dir / "shop.sql");
    ASSERT_TRUE(good.has_value());
    ASSERT_TRUE(good->file.write_all("dump").has_value());
    ASSERT_TRUE(name_partial_file(*good, dir / "shop.sql").has_value());
    EXPECT_EQ(test::read_file(dir / "shop.sql"), "dump");
    // A successful naming leaves nothing under the tagged name.
    EXPECT_FALSE(fs::exists(good->path));
}

}  // namespace
}  // namespace tarnwick::services
