/*
 * Tests remove_leftovers, which deletes files a killed run left behind. In the temp folder these
 * are client option files, tarnwick-inflated copies and tarnwick-verify server folders. In the
 * backup folder named in a sqlite store's settings table, and beside backups listed in its backups
 * table, they are tagged partial files. In a cache folder they are half-made verify templates.
 * Each test seeds a tree, and sometimes a store made with the sqlite3 tool, then calls
 * remove_leftovers once and checks which paths remain. Only exact name patterns are taken, links
 * are removed as links and never followed, and entries owned by another user (id 65534) stay.
 */
#include "services/leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/socket_path.h"
#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

// A partial file goes only when its base ends in .sql or .sql.gz and its tag has exactly six
// letters or digits. photo.jpg with a tag, a five-character tag and untagged .part files all stay.
TEST(Leftovers, OnlyThisProgramsOwnPartialFilesAndOptionFilesGo) {
    test::TempDir dir;
    fs::create_directories(dir / "temp");
    fs::create_directories(dir / "my backups");
    const auto store = dir / "backups.db";
    // The store's settings table holds backup_path, which tells remove_leftovers which folder to
    // search for partial files.
    auto made =
        platform::run_tool("sqlite3", {store.string(),
                                       "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
                                       "INSERT INTO settings VALUES ('backup_path', '" +
                                           (dir / "my backups").string() + "');"});
    // Both the launch and a zero exit code are required, since a failed SQL statement still
    // returns a result.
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
    // A link carrying a leftover's name must be left alone, and so must the file it points to.
    fs::create_symlink(dir / "precious", link);

    remove_leftovers(store, dir / "temp");

    // fs::exists follows links, so the link case is checked separately below with is_symlink.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(dir / "precious"), "keep");
}

// The store records the gz backup twice and a plain .sql once; the duplicate row must not upset
// the run. A copy of a gz backup with the .gz dropped and a six-character tag goes, whatever the
// tag. Untagged copies, a different base, an extra suffix and copies of the plain .sql stay. In
// temp, tarnwick-inflated- with exactly six characters goes, and five characters or an added
// extension stay.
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
    // Gives the file to another user, which needs the root rights the tests run with.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

    remove_leftovers(store, dir / "temp");

    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::exists(foreign));
}

// A verification killed with the program leaves its private server's folder, data folder and all.
TEST(Leftovers, PrivateServerFoldersOfThisUserGoWithoutAStore) {
    test::TempDir dir;
    const auto temp = dir / "temp";
    fs::create_directories(temp);
    // The suffix is sixteen lowercase hex digits; the kept folders below each break that rule in
    // one way.
    const auto left = temp / "tarnwick-verify-0123456789abcdef";
    for (const char* sub : {"data/mysql", "data/shop", "tmp", "files", "plugins"})
        fs::create_directories(left / sub);
    // A 64 KiB file, so removal has to delete real content inside the folder tree.
    test::write_file(left / "data/shop/t.ibd", std::string(1 << 16, 'x'));
    test::write_file(left / "mysqld.sock", "");
    // Inside, a link is removed as a link: what it points to stays.
    test::write_file(dir / "precious", "keep");
    fs::create_symlink(dir / "precious", left / "files" / "link");
    // This link leads back up to the test's own folder; following it during removal would delete
    // the whole tree, precious file included.
    fs::create_directory_symlink(dir.path(), left / "tmp" / "up");
    // With no write permission on plugins, the folder must still be removed.
    fs::permissions(left / "plugins", fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);

    // Capital hex digits, fifteen or seventeen digits, a non-hex digit and a prefix each make the
    // name one that is not taken.
    const std::vector<fs::path> kept_folders{
        temp / "tarnwick-verify-0123456789ABCDEF",  // never a name the program gives
        temp / "tarnwick-verify-0123456789abcde",  temp / "tarnwick-verify-0123456789abcdef0",
        temp / "tarnwick-verify-0123456789abcdeg", temp / "my-tarnwick-verify-0123456789abcdef",
    };
    auto folder_with_file = [](const fs::path& folder) {
        fs::create_directories(folder);
        test::write_file(folder / "keep", "x");
    };
    for (const auto& folder : kept_folders) folder_with_file(folder);
    const auto foreign = temp / "tarnwick-verify-1111111111111111";
    folder_with_file(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // A regular file with a correct folder name is not a server folder and stays.
    const auto file = temp / "tarnwick-verify-2222222222222222";
    test::write_file(file, "x");
    // A link of the name to another folder: neither goes.
    folder_with_file(dir / "elsewhere");
    const auto link = temp / "tarnwick-verify-3333333333333333";
    fs::create_directory_symlink(dir / "elsewhere", link);

    // The short link a socket was reached through goes with its folder; one that still leads to
    // a folder, and another user's, stay.
    auto left_link = platform::create_short_link(left);
    auto live_link = platform::create_short_link(dir / "elsewhere");
    auto foreign_link = platform::create_short_link(dir / "gone");
    ASSERT_TRUE(left_link && live_link && foreign_link);
    // lchown changes the owner of the link itself rather than of its missing target.
    ASSERT_EQ(::lchown(foreign_link->c_str(), 65534, 65534), 0);

    // The store path does not exist; temp and server folder cleanup still runs without it.
    remove_leftovers(dir / "no-store.db", temp);

    // symlink_status does not follow the link, so a dangling link still counts as present here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(*left_link)));
    EXPECT_TRUE(fs::is_symlink(*live_link));
    EXPECT_TRUE(fs::is_symlink(*foreign_link));
    // The two links that survive are removed once checked.
    fs::remove(*live_link);
    fs::remove(*foreign_link);
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
    EXPECT_EQ(test::read_file(dir / "precious"), "keep");
    for (const auto& folder : kept_folders) EXPECT_TRUE(fs::exists(folder / "keep")) << folder;
    EXPECT_TRUE(fs::exists(foreign / "keep"));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep"));
}

// A template is verify-template- with sixteen lowercase hex digits. A half-made one adds .making-
// or .discard- and exactly six letters or digits. Only half-made ones are removed.
TEST(Leftovers, HalfMadeTemplatesOfThisUserGoAndTemplatesStay) {
    test::TempDir dir;
    const auto cache = dir / "cache";
    const std::string name = "verify-template-0123456789abcdef";
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases{
        {name, false},  // the template itself: made once, kept
        {name + ".making-a1B2c3", true},
        {name + ".discard-Zz09yY", true},
        {name + ".making-a1B2c", false},
        {name + ".making-a1B2c3d", false},
        {name + ".making-a1B2c-", false},
        {name + ".other-a1B2c3", false},
        {"verify-template-0123456789ABCDEF.making-a1B2c3", false},
        {"verify-template-0123456789abcde.making-a1B2c3", false},
        {"my-" + name + ".making-a1B2c3", false},
    };
    for (const auto& c : cases) {
        // Each case gets a data tree with a file, so both removal and keeping are checked on
        // folders with content.
        fs::create_directories(cache / c.name / "data" / "mysql");
        test::write_file(cache / c.name / "data" / "ibdata1", "x");
    }
    // A half-made one holds what the initialiser made; links in it are removed, not followed.
    test::write_file(dir / "precious", "keep");
    fs::create_symlink(dir / "precious", cache / (name + ".making-a1B2c3") / "data" / "link");
    // f0reig has the right length, so only its owner, another user, keeps it.
    const auto foreign = cache / (name + ".making-f0reig");
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    fs::create_directories(dir / "elsewhere");
    test::write_file(dir / "elsewhere" / "keep", "x");
    const auto link = cache / (name + ".making-l1nk00");
    fs::create_directory_symlink(dir / "elsewhere", link);

    // The third argument is the cache folder; the two-argument calls above do not check templates.
    remove_leftovers(dir / "no-store.db", dir / "temp", cache);

    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(cache / c.name), !c.removed) << c.name;
        // A kept folder must still hold its content, not just exist as an emptied shell.
        if (!c.removed) EXPECT_TRUE(fs::exists(cache / c.name / "data" / "ibdata1")) << c.name;
    }
    EXPECT_EQ(test::read_file(dir / "precious"), "keep");
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep"));
}

// An option file owned by another user stays even in the temp folder, and a missing store is not
// created by the call.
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
