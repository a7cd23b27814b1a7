/*
 * Checks detect_xampp_data_path, which searches the drives named by TARNWICK_DRIVES for a local
 * server's data folder. A Laragon install (laragon.exe present, settings in usr/laragon.ini) is
 * tried on every drive before the other layouts: XAMPP, WampServer's version listings and the
 * MySQL installer's folder. The first candidate that holds a mysql subfolder wins. Each case
 * builds a file tree under a temporary folder, points the drives there and compares the answer
 * relative to that folder.
 */
#include "services/database/data_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/tree.h"

namespace tarnwick::services {
namespace {

using test::TreeEntry;

// These settings name a server version under [mysql], and the name of the version folder under the
// data folder is derived from it.
const std::string LARAGON_8 = "[mysql]\nVersion=mysql-8.0.30-winx64\n";

// The answer is relative to the test's temporary folder, and nullopt means that nothing is found.
struct Case {
    std::string name;
    std::vector<TreeEntry> tree;
    std::optional<std::string> answer;  // below the test's folder
};

TEST(DetectXamppDataPath, FindsTheFirstDataFolderInOrder) {
    // For Version=mysql-8.0.30-winx64 the candidates include the full name, mysql-8.0 and mysql-8,
    // longest first. They sit under DataDir if it is set, taken relative to the Laragon folder or,
    // in drive form such as D:/db, on that drive; otherwise they sit under data. The header
    // matches in any case, but Version must be written exactly. A byte-order mark, CR LF line ends
    // and trailing spaces are tolerated. A settings file that is not UTF-8 or is over 16 MiB makes
    // the whole install be passed over.
    const std::vector<Case> cases = {
        {"Laragon's version folder, its longer forms tried first",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", LARAGON_8},
          {"c/laragon/data/mysql-8/mysql/", ""}},
         "c/laragon/data/mysql-8"},
        {"mysql-8.0 before mysql-8",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", LARAGON_8},
          {"c/laragon/data/mysql-8/mysql/", ""},
          {"c/laragon/data/mysql-8.0/mysql/", ""}},
         "c/laragon/data/mysql-8.0"},
        {"DataDir=./data under [preferences], CR LF lines",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini",
           "[preferences]\r\nDataDir=./data\r\n[mysql]\r\nVersion=mysql-8.0.30-winx64\r\n"},
          {"c/laragon/data/mysql-8.0.30-winx64/mysql/", ""}},
         "c/laragon/data/mysql-8.0.30-winx64"},
        {"DataDir in drive form names another drive",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", LARAGON_8 + "DataDir=D:/db\n"},
          {"d/db/mysql-8/mysql/", ""}},
         "d/db/mysql-8"},
        {"DataDir with backslashes, relative to Laragon",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", "[preferences]\nDataDir=store\\db \n"},
          {"c/laragon/store/db/mysql/mysql/", ""}},
         "c/laragon/store/db/mysql"},
        {"a header in capitals counts",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", "[MySQL]\nVersion=mysql-8.0.30-winx64\n"},
          {"c/laragon/data/mysql-8/mysql/", ""}},
         "c/laragon/data/mysql-8"},
        {"a value name in lower case does not count; a present mysql folder gives its parent",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", "[mysql]\nversion=mysql-8.0.30-winx64\n"},
          {"c/laragon/data/mysql-8/mysql/", ""},
          {"c/laragon/data/mysql/", ""}},
         "c/laragon/data"},
        {"a byte-order mark before the first header",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", "\xEF\xBB\xBF" + LARAGON_8},
          {"c/laragon/data/mysql-8/mysql/", ""}},
         "c/laragon/data/mysql-8"},
        {"Laragon without laragon.exe is passed over",
         {{"c/laragon/usr/laragon.ini", LARAGON_8},
          {"c/laragon/data/mysql-8/mysql/", ""},
          {"c/xampp/mysql/data/mysql/", ""}},
         "c/xampp/mysql/data"},
        {"Laragon on Z: comes before XAMPP on C:",
         {{"c/xampp/mysql/data/mysql/", ""},
          {"z/laragon/laragon.exe", ""},
          {"z/laragon/usr/laragon.ini", LARAGON_8},
          {"z/laragon/data/mysql-8/mysql/", ""}},
         "z/laragon/data/mysql-8"},
        {"a laragon.ini that is not UTF-8 is passed over",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", "; caf\xE9\n" + LARAGON_8 + "DataDir=D:/db\n"},
          {"d/db/mysql-8/mysql/", ""},
          {"e/xampp/mysql/data/mysql/", ""}},
         "e/xampp/mysql/data"},
        {"a laragon.ini over 16 MiB is passed over",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini", LARAGON_8 + "DataDir=D:/db\n" + std::string(16 << 20, ';')},
          {"d/db/mysql-8/mysql/", ""},
          {"e/xampp/mysql/data/mysql/", ""}},
         "e/xampp/mysql/data"},
        {"a laragon.ini of 16 MiB is read",
         {{"c/laragon/laragon.exe", ""},
          {"c/laragon/usr/laragon.ini",
           LARAGON_8 + "DataDir=D:/db\n" + std::string((16 << 20) - 50, ';')},
          {"d/db/mysql-8/mysql/", ""},
          {"e/xampp/mysql/data/mysql/", ""}},
         "d/db/mysql-8"},
        {"XAMPP", {{"c/xampp/mysql/data/mysql/", ""}}, "c/xampp/mysql/data"},
        {"WampServer through the listing of its server folder",
         {{"c/wamp64/bin/mysql/mysql8.0.31/data/mysql/", ""}},
         "c/wamp64/bin/mysql/mysql8.0.31/data"},
        {"listings in name order ignoring case",
         {{"c/wamp64/bin/mysql/MySQL9/data/mysql/", ""},
          {"c/wamp64/bin/mysql/mysql8/data/mysql/", ""},
          {"c/wamp64/bin/mysql/Mysql8/data/mysql/", ""}},
         "c/wamp64/bin/mysql/Mysql8/data"},
        {"files in a listing are passed over",
         {{"c/wamp/bin/mariadb/aaa", ""}, {"c/wamp/bin/mariadb/mariadb10/mysql/", ""}},
         "c/wamp/bin/mariadb/mariadb10"},
        {"the MySQL installer's Data, after data",
         {{"c/ProgramData/MySQL/MySQL Server 8.0/Data/mysql/", ""}},
         "c/ProgramData/MySQL/MySQL Server 8.0/Data"},
        {"a folder name that is not UTF-8",
         {{"e/wamp/bin/mysql/mysql\xFF/data/mysql/", ""}},
         "e/wamp/bin/mysql/mysql\xEF\xBF\xBD/data"},
        {"nothing anywhere",
         {{"c/xampp/mysql/data/", ""}, {"d/laragon/laragon.exe", ""}},
         std::nullopt},
    };
    // Each row gets a fresh folder, so no tree leaks into the next row.
    for (const auto& row : cases) {
        test::TempDir dir;
        test::make_tree(dir.path(), row.tree);
        // The drive letters C, D, E and Z map to the c, d, e and z folders under the test folder,
        // as the case paths such as D:/db to d/db show.
        test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(dir.path(), "CDEZ"));
        auto answer = detect_xampp_data_path();
        std::optional<std::string> expected;
        // The expected path is joined onto this row's temporary folder, since that folder differs
        // from run to run.
        if (row.answer) expected = (dir.path() / *row.answer).string();
        EXPECT_EQ(answer, expected) << row.name;
    }
}

// A laragon.ini that is a device or a pipe is passed over before it is read: a link to /dev/zero
// would otherwise fill memory, and one to /dev/null would read as empty settings (which name
// c/laragon/data here, as its "mysql" folder is present).
TEST(DetectXamppDataPath, ReadsOnlyARegularLaragonIni) {
    // The /dev paths are reached through a link named laragon.ini, and the pipe is made in its
    // place. In each case the Laragon install must be passed over in favour of XAMPP.
    for (const char* device : {"/dev/zero", "/dev/null", "pipe"}) {
        test::TempDir dir;
        test::make_tree(dir.path(), {{"c/laragon/laragon.exe", ""},
                                     {"c/laragon/data/mysql/", ""},
                                     {"c/laragon/usr/", ""},
                                     {"c/xampp/mysql/data/mysql/", ""}});
        auto ini = dir / "c/laragon/usr/laragon.ini";
        int writer = -1;
        if (std::string(device) == "pipe") {
            ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
            // Opening read-write keeps a writer on the pipe, so reading it would block instead of
            // reaching end of file.
            writer = ::open(ini.c_str(), O_RDWR | O_CLOEXEC);
        } else {
            std::filesystem::create_symlink(device, ini);
        }
        test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(dir.path(), "C"));
        EXPECT_EQ(detect_xampp_data_path(), (dir / "c/xampp/mysql/data").string()) << device;
        // The writer is closed only after the answer is checked, so the pipe had a writer for the
        // whole search.
        if (writer >= 0) ::close(writer);
    }
}

}  // namespace
}  // namespace tarnwick::services
