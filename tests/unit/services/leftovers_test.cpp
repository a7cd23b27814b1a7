#include "services/leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.h"
#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

TEST(Leftovers, OnlyThisProgramsOwnPartialFilesAndOptionFilesGo) {
    test::TempDir dir;
    fs::create_directories(dir / "temp");
    fs::create_directories(dir / "my backups");
    const auto store = dir / "backups.db";
    auto made =
        platform::run_tool("sqlite3", {store.string(),
                                       "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
                                       "INSERT INTO settings VALUES ('backup_path', '" +
                                           (dir / "my backups").string() + "');"});
    ASSERT_TRUE(made && made->exit_code == 0);

    struct Case {
        fs::path path;
        bool removed;
    };
    const std::vector<Case> cases{
        {dir / "temp" / "tarnwick-client-a1B2c3.cnf", true},
        {dir / "temp" / "other.cnf", false},
        {dir / "my backups" / "shop_2024-01-01_10-00-00.sql.tarnwick-a1B2c3.part", true},
        {dir / "my backups" / "shop_2024-01-01_10-00-00.sql.gz.tarnwick-Zz09yY.part", true},
        {dir / "my backups" / "shop_2024-01-01_10-00-00.sql", false},
        // The user's own files, a download in progress among them.
        {dir / "my backups" / "shop_2024-01-01_10-00-00.sql.part", false},
        {dir / "my backups" / "x.sql.part", false},
        {dir / "my backups" / "x.sql.gz.part", false},
        {dir / "my backups" / "notes.part", false},
        {dir / "my backups" / "photo.jpg.tarnwick-a1B2c3.part", false},
        {dir / "my backups" / "shop.sql.tarnwick-a1B2c.part", false},
    };
    for (const auto& c : cases) test::write_file(c.path, "x");
    // A link of a leftover's name is no leftover; what it points to stays too.
    test::write_file(dir / "precious", "keep");
    const auto link = dir / "my backups" / "link.sql.tarnwick-a1B2c3.part";
    fs::create_symlink(dir / "precious", link);

    remove_leftovers(store, dir / "temp");

    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(dir / "precious"), "keep");
}

TEST(Leftovers, InflatedCopiesBesideRecordedBackupsAndInTheTempFolderGo) {
    test::TempDir dir;
    fs::create_directories(dir / "temp");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "other");
    const auto store = dir / "backups.db";
    const auto gz = (dir / "elsewhere" / "shop_2024.sql.gz").string();
    const auto plain = (dir / "other" / "notes.sql").string();
    auto made = platform::run_tool("sqlite3",
                                   {store.string(),
                                    "CREATE TABLE backups (id INTEGER PRIMARY KEY, file_path TEXT);"
                                    "INSERT INTO backups (file_path) VALUES ('" +
                                        gz + "'), ('" + gz + "'), ('" + plain + "');"});
    ASSERT_TRUE(made && made->exit_code == 0);

    struct Case {
        fs::path path;
        bool removed;
    };
    const std::vector<Case> cases{
        {dir / "elsewhere" / "shop_2024.sql.tarnwick-a1B2c3.part", true},
        {dir / "elsewhere" / "shop_2024.sql.tarnwick-d4E5f6.part", true},
        {dir / "elsewhere" / "shop_2024.sql.gz", false},
        {dir / "elsewhere" / "shop_2024.sql", false},
        // The user's own files beside the backup, named as copies once were.
        {dir / "elsewhere" / "shop_2024.sql.part", false},
        {dir / "elsewhere" / "shop_2024 (2).sql.part", false},
        {dir / "elsewhere" / "shop_2024.sql.tarnwick-a1B2c3.part.keep", false},
        {dir / "elsewhere" / "shop_2025.sql.tarnwick-a1B2c3.part", false},
        // A plain backup is never inflated: a file of that name is not ours.
        {dir / "other" / "notes.sql.tarnwick-a1B2c3.part", false},
        {dir / "temp" / "tarnwick-inflated-Ab12Cd", true},
        {dir / "temp" / "tarnwick-inflated-Ab12C", false},
        {dir / "temp" / "tarnwick-inflated-Ab12Cd.sql", false},
    };
    for (const auto& c : cases) test::write_file(c.path, "x");
    // Of our name but another user's: not a leftover of this user's run.
    const auto foreign = dir / "elsewhere" / "shop_2024.sql.tarnwick-g7H8i9.part";
    test::write_file(foreign, "x");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

    remove_leftovers(store, dir / "temp");

    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::exists(foreign));
}

TEST(Leftovers, AnotherUsersFilesAndAMissingStoreAreLeftAlone) {
    test::TempDir dir;
    const auto option_file = dir / "tarnwick-client-zzzzzz.cnf";
    test::write_file(option_file, "x");
    ASSERT_EQ(::chown(option_file.c_str(), 65534, 65534), 0);
    remove_leftovers(dir / "no-store.db", dir.path());
    EXPECT_TRUE(fs::exists(option_file));
    EXPECT_FALSE(fs::exists(dir / "no-store.db"));
}

}  // namespace
}  // namespace tarnwick::services
