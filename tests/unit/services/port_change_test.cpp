/*
 * Tests fix_port_conflict(type, old, new). It searches the XAMPP, Laragon and WampServer layouts
 * on each drive for the MySQL or Apache configuration file, replaces the old port in the first
 * file found, and returns a message on success or failure. TARNWICK_DRIVES is set per case to map
 * drive letters to folders below a temporary folder filled by make_tree. The table test compares
 * the answer and every file's content. The other tests check that the file is replaced whole with
 * its mode, owner and links kept, and that files of another user, special files, over-large files
 * and link loops are refused.
 */
#include "services/diagnostics/port_change.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/tree.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using test::TreeEntry;

// The Version values name the folders under bin/mysql and bin/apache where the Laragon search
// looks.
const std::string LARAGON_INI =
    "[mysql]\nVersion=mysql-8.0.30-winx64\n[apache]\nVersion=httpd-2.4.54-win64-VS16\n";
const std::string LARAGON_MY_INI = "c/laragon/bin/mysql/mysql-8.0.30-winx64/my.ini";
// Both sections hold the port, so the rows can show that every occurrence changes.
const std::string TWO_SECTIONS = "[client]\nport=3306\n[mysqld]\nport=3306\n";

struct Case {
    std::string name;
    std::vector<TreeEntry> tree;
    std::string type;
    std::uint16_t old_port;
    std::uint16_t new_port;
    std::string answer;  // "$T" stands for the test's folder
    bool ok;
    std::string changed;  // the one file that changes, below the test's folder
    std::string changed_to;
};

// Replaces each $T with the folder's path, since the expected messages name files below a
// temporary folder known only at run time.
std::string expanded(std::string text, const fs::path& root) {
    for (auto at = text.find("$T"); at != std::string::npos; at = text.find("$T"))
        text.replace(at, 2, root.string());
    return text;
}

// Rows show a case-insensitive section header and a my.ini in bin also found. The drive order puts
// C before D. A Laragon without a Version line falls back to listing bin/mysql, and listings are
// sorted ignoring case. Only whole numbers change, so 8080, 1980, 443 and 33060 stay, and line
// ends and a byte-order mark are kept. The type must match in case. Port 0 is rejected before any
// search, and "already set" is reported only when the old port is found.
TEST(FixPortConflict, ChangesTheFirstFileFound) {
    const std::vector<Case> cases = {
        {"Laragon by its version, every occurrence",
         {{"c/laragon/usr/laragon.ini", LARAGON_INI}, {LARAGON_MY_INI, TWO_SECTIONS}},
         "mysql",
         3306,
         3307,
         "Successfully updated mysql port to 3307 in $T/" + LARAGON_MY_INI,
         true,
         LARAGON_MY_INI,
         "[client]\nport=3307\n[mysqld]\nport=3307\n"},
        {"a header in capitals",
         {{"c/laragon/usr/laragon.ini", "[MySQL]\r\nVersion=mysql-8.0.30-winx64\r\n"},
          {"c/laragon/bin/mysql/mysql-8.0.30-winx64/bin/my.ini", "port=3306"}},
         "mysql",
         3306,
         3308,
         "Successfully updated mysql port to 3308 in "
         "$T/c/laragon/bin/mysql/mysql-8.0.30-winx64/bin/my.ini",
         true,
         "c/laragon/bin/mysql/mysql-8.0.30-winx64/bin/my.ini",
         "port=3308"},
        {"C: before D:, XAMPP on C: before Laragon on D:",
         {{"c/xampp/mysql/bin/my.ini", "port=3306\n"},
          {"d/laragon/usr/laragon.ini", LARAGON_INI},
          {"d/laragon/bin/mysql/mysql-8.0.30-winx64/my.ini", "port=3306\n"}},
         "mysql",
         3306,
         3307,
         "Successfully updated mysql port to 3307 in $T/c/xampp/mysql/bin/my.ini",
         true,
         "c/xampp/mysql/bin/my.ini",
         "port=3307\n"},
        {"Laragon without a version line, through the listing of its bin folder",
         {{"c/laragon/usr/laragon.ini", "[mysql]\nDataDir=./data\n"},
          {LARAGON_MY_INI, "port=3306\n"}},
         "mysql",
         3306,
         3307,
         "Successfully updated mysql port to 3307 in $T/" + LARAGON_MY_INI,
         true,
         LARAGON_MY_INI,
         "port=3307\n"},
        {"MariaDB under WampServer, listings in name order ignoring case",
         {{"c/wamp64/bin/mariadb/Mariadb11/bin/my.ini", "port=3306\n"},
          {"c/wamp64/bin/mariadb/mariadb10.6/bin/my.ini", "port=3306\n"}},
         "mysql",
         3306,
         3307,
         "Successfully updated mysql port to 3307 in "
         "$T/c/wamp64/bin/mariadb/mariadb10.6/bin/my.ini",
         true,
         "c/wamp64/bin/mariadb/mariadb10.6/bin/my.ini",
         "port=3307\n"},
        {"Apache by Laragon's version: whole numbers, CR LF, no final line end",
         {{"c/laragon/usr/laragon.ini", LARAGON_INI},
          {"c/laragon/bin/apache/httpd-2.4.54-win64-VS16/conf/httpd.conf",
           "Listen 80\r\nServerName localhost:80\r\n# 8080 and 1980 stay\r\nListen 443"}},
         "apache",
         80,
         8080,
         "Successfully updated apache port to 8080 in "
         "$T/c/laragon/bin/apache/httpd-2.4.54-win64-VS16/conf/httpd.conf",
         true,
         "c/laragon/bin/apache/httpd-2.4.54-win64-VS16/conf/httpd.conf",
         "Listen 8080\r\nServerName localhost:8080\r\n# 8080 and 1980 stay\r\nListen 443"},
        {"a byte-order mark and 33060 stay",
         {{"c/xampp/mysql/my.ini", "\xEF\xBB\xBF[mysqld]\r\nport=3306\r\nmysqlx_port=33060\r\n"}},
         "mysql",
         3306,
         3310,
         "Successfully updated mysql port to 3310 in $T/c/xampp/mysql/my.ini",
         true,
         "c/xampp/mysql/my.ini",
         "\xEF\xBB\xBF[mysqld]\r\nport=3310\r\nmysqlx_port=33060\r\n"},
        {"a folder name that is not UTF-8",
         {{"e/wamp/bin/mysql/mysql\xFF/my.ini", "port=3306\n"}},
         "mysql",
         3306,
         3307,
         "Successfully updated mysql port to 3307 in $T/e/wamp/bin/mysql/mysql\xEF\xBF\xBD/my.ini",
         true,
         "e/wamp/bin/mysql/mysql\xFF/my.ini",
         "port=3307\n"},
        {"a type in other case finds nothing",
         {{"c/xampp/apache/conf/httpd.conf", "Listen 80\n"}},
         "Apache",
         80,
         8080,
         "Could not find configuration file for Apache.",
         false,
         "",
         ""},
        {"an unknown type finds nothing",
         {{"c/laragon/usr/laragon.ini", LARAGON_INI}, {LARAGON_MY_INI, "port=3306\n"}},
         "nginx",
         80,
         8080,
         "Could not find configuration file for nginx.",
         false,
         "",
         ""},
        {"XAMPP's folders are not listed",
         {{"c/xampp/mysql/mariadb10/my.ini", "port=3306\n"}},
         "mysql",
         3306,
         3307,
         "Could not find configuration file for mysql.",
         false,
         "",
         ""},
        {"the old port is not in the file",
         {{"c/xampp/mysql/bin/my.ini", "port=3307\nmysqlx_port=33060\n"}},
         "mysql",
         3306,
         3308,
         "Could not find port 3306 in $T/c/xampp/mysql/bin/my.ini",
         false,
         "",
         ""},
        {"the same port, in the file",
         {{"c/xampp/mysql/bin/my.ini", "port=3306\n"}},
         "mysql",
         3306,
         3306,
         "Port 3306 is already set in $T/c/xampp/mysql/bin/my.ini",
         false,
         "",
         ""},
        {"the same port, not in the file",
         {{"c/xampp/mysql/bin/my.ini", "port=3307\n"}},
         "mysql",
         3306,
         3306,
         "Could not find port 3306 in $T/c/xampp/mysql/bin/my.ini",
         false,
         "",
         ""},
        {"port 0 as the new port, before any search",
         {{"c/xampp/mysql/bin/my.ini", "port=3306\n"}},
         "mysql",
         3306,
         0,
         "Port 0 cannot be used; choose a port from 1 to 65535",
         false,
         "",
         ""},
        {"port 0 as the old port",
         {},
         "nginx",
         0,
         80,
         "Port 0 cannot be used; choose a port from 1 to 65535",
         false,
         "",
         ""},
        {"a file that is not UTF-8",
         {{"c/xampp/mysql/bin/my.ini", "# caf\xE9\nport=3306\n"}},
         "mysql",
         3306,
         3307,
         "Failed to read config file: stream did not contain valid UTF-8",
         false,
         "",
         ""},
        {"a folder where the file should be",
         {{"c/xampp/mysql/bin/my.ini/", ""}},
         "mysql",
         3306,
         3307,
         "Failed to read config file: Is a directory (os error 21)",
         false,
         "",
         ""},
        {"a laragon.ini that is not UTF-8 is passed over",
         {{"c/laragon/usr/laragon.ini", "; caf\xE9\n" + LARAGON_INI},
          {"c/laragon/bin/mysql/mysql-8.0.30-winx64/bin/my.ini", "port=3306\n"},
          {"c/laragon/bin/mysql/a/my.ini", "port=3306\n"}},
         "mysql",
         3306,
         3307,
         "Successfully updated mysql port to 3307 in $T/c/laragon/bin/mysql/a/my.ini",
         true,
         "c/laragon/bin/mysql/a/my.ini",
         "port=3307\n"},
    };
    for (const auto& row : cases) {
        test::TempDir dir;
        test::make_tree(dir.path(), row.tree);
        // Maps the letters C, D, E and Z to folders below the test's folder, so a tree path
        // starting with c/ lies on drive C.
        test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(dir.path(), "CDEZ"));
        auto answer = fix_port_conflict(row.type, row.old_port, row.new_port);
        ASSERT_EQ(answer.has_value(), row.ok)
            << row.name << ": " << (answer ? *answer : answer.error());
        EXPECT_EQ(answer ? *answer : answer.error(), expanded(row.answer, dir.path())) << row.name;
        for (const auto& entry : row.tree) {
            // Entries ending in / are folders and have no content to compare.
            if (entry.path.ends_with('/')) continue;
            // Only the row's changed file may differ from what make_tree wrote.
            auto expected = entry.path == row.changed ? row.changed_to : entry.content;
            EXPECT_EQ(test::read_file(dir.path() / entry.path), expected)
                << row.name << ": " << entry.path;
        }
    }
}

// The folder used as drive C has laragon and wamp in its name; only folders below the root count.
// The XAMPP subfolder mariadb10 is never listed, so nothing is found.
TEST(FixPortConflict, OnlyFoldersBelowTheDriveRootCountAsLaragonOrWamp) {
    test::TempDir dir;
    auto root = dir.path() / "laragon-wamp";
    test::make_tree(root, {{"xampp/mysql/mariadb10/my.ini", "port=3306\n"}});
    test::ScopedEnv drives("TARNWICK_DRIVES", "C=" + root.string());
    auto answer = fix_port_conflict("mysql", 3306, 3307);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not find configuration file for mysql.");
}

// lstat does not follow a final link. On failure the EXPECT records an error and the returned info
// stays zeroed.
struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// my.ini is reached through a link, and its group belongs to another user with mode 0640. After
// the change the link is still a link, the real file holds the new text under a new inode with
// mode, owner and group kept, and no temporary file is left beside it.
TEST(FixPortConflict, ReplacesTheFileWholeKeepingModeOwnerAndLinks) {
    test::TempDir dir;
    test::make_tree(dir.path(), {{"real/my.ini", "port=3306\n"}, {"c/xampp/mysql/bin/", ""}});
    auto real = dir.path() / "real" / "my.ini";
    auto link = dir.path() / "c/xampp/mysql/bin/my.ini";
    fs::create_symlink(real, link);
    // The user's own file (the tests run as root); its group is another's.
    ASSERT_EQ(::chown(real.c_str(), ::getuid(), 65534), 0);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    auto before = stat_of(real);
    test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(dir.path(), "C"));

    auto answer = fix_port_conflict("mysql", 3306, 3307);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Successfully updated mysql port to 3307 in " + link.string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(real), "port=3307\n");
    auto after = stat_of(real);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name: never a torn one
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, ::getuid());
    EXPECT_EQ(after.st_gid, 65534u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()),
              1);
}

// What another user can leave in a stack folder (C:\xampp made by someone else), and files that
// are no configuration file: refused before a byte is read or written. The tests run as root, so
// 65534 stands for the other user.
TEST(FixPortConflict, ChangesOnlyARegularFileOfThisUserThroughItsOwnLinks) {
    const std::string config = "c/xampp/mysql/bin/my.ini";
    struct Case {
        std::string name;
        // Makes the configuration file (or what stands in its place) below the test's folder.
        std::function<void(const fs::path& root)> make;
        std::string answer;  // "$T" stands for the test's folder
    };
    // The optional owner is applied with lchown to the link itself, which is what the ownership
    // checks look at.
    auto link = [](const fs::path& target, const fs::path& at, std::optional<unsigned> owner) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
        if (owner) ASSERT_EQ(::lchown(at.c_str(), *owner, *owner), 0) << at;
    };
    // Ownership refusals report permission denied, and files that are not regular report invalid
    // argument.
    const std::string refused = "Failed to read config file: Permission denied (os error 13)";
    const std::string not_regular = "Failed to read config file: Invalid argument (os error 22)";
    // A link or folder owned by another user refuses the file even when its target is this user's.
    // The file must be regular, at most 16 MiB, and reachable without a loop.
    const std::vector<Case> cases = {
        {"another user's link to this user's notes",
         [&](const fs::path& root) { link(root / "notes.txt", root / config, 65534); }, refused},
        {"another user's link to a folder on the way",
         [&](const fs::path& root) {
             test::make_tree(root, {{"mine/mysql/bin/my.ini", "port=3306\n"}});
             link(root / "mine/mysql", root / "c/xampp/mysql", 65534);
         },
         refused},
        {"this user's relative link to another user's link",
         [&](const fs::path& root) {
             link(root / "notes.txt", root / "c/xampp/other.ini", 65534);
             // Relative to c/xampp/mysql/bin, this leads to c/xampp/other.ini, the other user's
             // link.
             link("../../other.ini", root / config, std::nullopt);
         },
         refused},
        {"another user's file",
         [&](const fs::path& root) {
             test::make_tree(root, {{config, "port=3306\n"}});
             ASSERT_EQ(::chown((root / config).c_str(), 65534, 65534), 0);
         },
         refused},
        {"a link to /dev/null", [&](const fs::path& root) { link("/dev/null", root / config, {}); },
         not_regular},
        {"a link to /dev/zero", [&](const fs::path& root) { link("/dev/zero", root / config, {}); },
         not_regular},
        {"a pipe",
         [&](const fs::path& root) {
             fs::create_directories((root / config).parent_path());
             // A FIFO in place of the file must be refused, not opened and read.
             ASSERT_EQ(::mkfifo((root / config).c_str(), 0644), 0);
         },
         not_regular},
        {"a file over 16 MiB",
         [&](const fs::path& root) {
             // The file is 16 MiB plus the ten bytes of the port line, just over the limit.
             test::make_tree(root, {{config, "port=3306\n" + std::string(16 << 20, '#')}});
         },
         "Failed to read config file: File too large (os error 27)"},
        {"links that go round",
         [&](const fs::path& root) {
             // The two links point at each other, so the path never resolves and no file is found.
             link(root / "c/xampp/loop", root / config, {});
             link(root / config, root / "c/xampp/loop", {});
         },
         "Could not find configuration file for mysql."},
        {"this user's relative links through a folder link, 16 MiB exactly",
         [&](const fs::path& root) {
             test::make_tree(root,
                             {{"mine/my.ini", std::string((16 << 20) - 10, '#') + "\nport=3306"}});
             // From c/xampp/mysql, three levels up is the test's folder, so conf leads to mine.
             link("../../../mine", root / "c/xampp/mysql/conf", {});
             // From c/xampp/mysql/bin this resolves to c/xampp/mysql/conf/my.ini, which is
             // mine/my.ini.
             link("../conf/./my.ini", root / config, {});
         },
         "Successfully updated mysql port to 3307 in $T/" + config},
    };
    for (const auto& row : cases) {
        test::TempDir dir;
        // notes.txt mentions the old port and is checked after each case, so no refused case may
        // have written through a link into it.
        test::write_file(dir / "notes.txt", "Call about port 3306 on Monday\n");
        row.make(dir.path());
        test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(dir.path(), "C"));
        auto answer = fix_port_conflict("mysql", 3306, 3307);
        EXPECT_EQ(answer ? *answer : answer.error(), expanded(row.answer, dir.path())) << row.name;
        EXPECT_EQ(test::read_file(dir / "notes.txt"), "Call about port 3306 on Monday\n")
            << row.name;
    }
}

}  // namespace
}  // namespace tarnwick::services
