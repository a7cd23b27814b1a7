/*
 * Checks the mysqldump command line that dump_arguments builds and the results of
 * backup_databases. The backup tests write shell scripts named mysqldump and mysql into a
 * temporary folder and put that folder first on PATH, so each case controls what the tools print
 * and how they exit. The scripts record their arguments or output in files that the tests then
 * read back. Each BackupDatabases test saves PATH before changing it and restores it at the end.
 */
#include "services/database/dump.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

using Args = std::vector<std::string>;

// The cases fix the order. --databases appears only when more than one name is given, then
// --single-transaction when snapshot is set, then the three fixed options, then -- and the names,
// unchanged and in their given order. Names that look like options, such as --help, -e or
// --databases, still come after --, so mysqldump reads them as names.
TEST(DumpArguments, NamesComeLastAfterTheEndOfOptions) {
    struct Case {
        Args databases;
        bool snapshot;
        Args args;
    };
    const std::vector<Case> cases{
        {{"shop"}, false, {"--routines", "--events", "--triggers", "--", "shop"}},
        {{"shop"},
         true,
         {"--single-transaction", "--routines", "--events", "--triggers", "--", "shop"}},
        {{"--help"}, false, {"--routines", "--events", "--triggers", "--", "--help"}},
        {{""}, false, {"--routines", "--events", "--triggers", "--", ""}},
        {{"b", "a"},
         false,
         {"--databases", "--routines", "--events", "--triggers", "--", "b", "a"}},
        {{"b", "a"},
         true,
         {"--databases", "--single-transaction", "--routines", "--events", "--triggers", "--", "b",
          "a"}},
        {{"x y", "-e", "--databases"},
         false,
         {"--databases", "--routines", "--events", "--triggers", "--", "x y", "-e", "--databases"}},
    };
    for (const auto& c : cases) EXPECT_EQ(dump_arguments(c.databases, c.snapshot), c.args);
}

// The dump reads from a snapshot exactly when the check before it says every table allows one;
// a check that fails keeps the locks and the dump goes on.
TEST(BackupDatabases, TakesASnapshotOnlyWhenTheCheckSaysYes) {
    test::TempDir dir;
    // PATH must be set, because a std::string cannot be built from the null that getenv returns
    // for a missing variable.
    const std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", (dir.path().string() + ":" + saved_path).c_str(), 1);
    const ConnectionValues connection{"db host", 3306, "root", ""};
    // Each argument goes on its own line of dump.args, so a case can search for an exact line such
    // as --single-transaction followed by a newline.
    test::write_script(dir / "mysqldump",
                       "printf '%s\\n' \"$@\" > '" + (dir / "dump.args").string() + "'\n");
    struct Case {
        std::string check;  // the stand-in client's answer
        bool snapshot;
    };
    // When the check prints 1, a snapshot is allowed. When it prints 0, or the client fails with a
    // message and exit 1, the dump still runs and still succeeds, only without
    // --single-transaction.
    const std::vector<Case> cases{
        {"echo 1\n", true},
        {"echo 0\n", false},
        {"echo 'ERROR 2005 (HY000): Unknown server host' >&2\nexit 1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        test::write_script(dir / "mysql", c.check);
        // Two names give the counted form of the message, and the message is the same whatever the
        // check answered.
        EXPECT_EQ(backup_databases(connection, {"a", "b"}, (dir / "out.sql").string()),
                  "Backup of 2 databases completed successfully.");
        // dump.args is rewritten on every run, so each case reads only its own arguments.
        EXPECT_EQ(
            test::read_file(dir / "dump.args").find("--single-transaction\n") != std::string::npos,
            c.snapshot);
    }
    ::setenv("PATH", saved_path.c_str(), 1);
}

// The outcome rules, over a stand-in tool that answers as told.
TEST(BackupDatabases, AnswersByTheToolsExitCode) {
    test::TempDir dir;
    const std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", (dir.path().string() + ":" + saved_path).c_str(), 1);
    const ConnectionValues connection{"db host", 3306, "root", ""};
    struct Case {
        std::string script;
        Args databases;
        std::expected<std::string, std::string> answer;
    };
    // Text on stderr with exit 0 is still success. Any other exit returns the stderr text
    // unchanged as the error. Exit 5 with no stderr yields a message naming the status. An empty
    // list of names is refused before the tool is run.
    const std::vector<Case> cases{
        {"echo 'Warning: something' >&2\nexit 0\n",
         {"shop"},
         "Backup of shop completed successfully."},
        {"exit 0\n", {"a", "b", "c"}, "Backup of 3 databases completed successfully."},
        {"printf 'mysqldump: Got error: 1049: \"Unknown database\"\\n' >&2\nexit 2\n",
         {"shop"},
         std::unexpected("mysqldump: Got error: 1049: \"Unknown database\"\n")},
        // Never an empty text: no server answers at "db host", so the likely cause is named.
        {"exit 5\n",
         {"shop"},
         std::unexpected("mysqldump ended with exit status 5 without an error message. Likely "
                         "cause: the server closed the connection.")},
        {"touch '" + (dir / "ran").string() + "'\n",
         {},
         std::unexpected("No database was chosen for the backup.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        test::write_script(dir / "mysqldump", c.script);
        EXPECT_EQ(backup_databases(connection, c.databases, (dir / "out.sql").string()), c.answer);
    }
    // The empty-list case's script would have created the file ran, so its absence shows mysqldump
    // never started for that case.
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    ::setenv("PATH", saved_path.c_str(), 1);
}

// The tool is handed the file the program created as its standard output; it opens no name. What
// it wrote becomes the backup, and a failure leaves nothing in the folder.
TEST(BackupDatabases, TheToolWritesIntoTheFileTheProgramOpened) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::create_directory(dir / "out");
    const std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
    const ConnectionValues connection{"db host", 3306, "root", ""};
    // [ -f /dev/stdout ] exits 3 unless standard output is a regular file, so success shows the
    // output arrived as an opened file rather than a pipe. The script prints all its arguments on
    // one line and exits 2 when they end in fail.
    test::write_script(dir / "bin" / "mysqldump",
                       "[ -f /dev/stdout ] || exit 3\nprintf -- '-- dump of %s\\n' \"$*\"\n"
                       "case \"$*\" in *fail) exit 2;; esac\n");
    const auto result = dir / "out" / "shop.sql";
    auto done = backup_databases(connection, {"shop"}, result.string());
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_NE(test::read_file(result).find("-- dump of "), std::string::npos);
    // The arguments end in "-- shop", so the printed line must contain it followed by a newline.
    EXPECT_NE(test::read_file(result).find("-- shop\n"), std::string::npos);

    // With the first backup removed the folder is empty, so the check below holds only if the
    // failed run left nothing behind.
    std::filesystem::remove(result);
    EXPECT_FALSE(backup_databases(connection, {"fail"}, result.string()).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace tarnwick::services
