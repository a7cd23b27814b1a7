/*
 * Integration tests, run against the shared test server, for listing which databases a backup file
 * creates or selects and for restoring a file into its own databases. The fixture sends
 * list_backup_databases and run_restore through testhost_invoke. Each test builds its files in a
 * fresh TempDir with dump, gzip and write_file, then compares every answer whole with JSON built
 * by contents() or a literal error object. Afterwards, held and files_in check that listing added
 * no database on the server and no file in the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "integration/server_content.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::content;
using test::create_source;
using test::dump;
using test::gzip;

// Which of `names` the server holds; other tests share it, so only named ones are looked at.
std::set<std::string> held(const std::set<std::string>& names) {
    // The first output line is a heading. Each later line holds one database name and is matched
    // exactly, so a stored name such as it`s is compared with its backtick as it stands.
    std::istringstream lines(test::server_sql("SHOW DATABASES"));
    std::set<std::string> found;
    std::string line;
    std::getline(lines, line);  // heading
    while (std::getline(lines, line))
        if (names.contains(line)) found.insert(line);
    return found;
}

// Only filenames of the direct entries are collected, without recursion. A snapshot taken before a
// test is compared with one taken after, to show that no file was added.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// The answer of list_backup_databases for a file.
ordered_json contents(const std::vector<std::string>& databases,
                      const std::vector<std::string>& qualified = {},
                      const std::string& account = "", const std::string& settings = "",
                      const std::string& dynamic = "") {
    // An empty qualified list and empty statement fields mean nothing beyond the file's own
    // databases was found. A statement field holds the leading text of the statement found, for
    // example "CREATE USER" or "CALL".
    return {{"ok",
             {{"databases", databases},
              {"qualified_databases", qualified},
              {"account_statement", account},
              {"settings_statement", settings},
              {"dynamic_statement", dynamic}}}};
}

class RestoreNames : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test fails outright rather than being skipped, so a run without the server cannot
        // pass unnoticed.
        if (!test::test_server()) GTEST_FAIL() << "no test server: run through scripts/test";
    }
    ordered_json list(const fs::path& file) {
        return test::testhost_invoke("list_backup_databases",
                                     ordered_json{{"filePath", file.string()}}.dump());
    }
    // Starts from the test server's connection arguments. An empty db asks the restore to use the
    // databases the file itself creates, as the second test does.
    ordered_json restore(const std::string& db, const fs::path& file) {
        auto args = test::test_server()->connection_args();
        args["dbName"] = db;
        args["filePath"] = file.string();
        args["mysqlDataPath"] = "";
        return test::testhost_invoke("run_restore", args.dump());
    }
    test::TempDir dir_;
};

// One listing case per file, covering plain, gzip, hand-written, out-of-scope, oversized,
// unreadable and special files.
TEST_F(RestoreNames, AFileTellsTheDatabasesItCreatesOrSelectsWithoutLoadingAnything) {
    create_source("rn_world");
    test::server_sql(
        "DROP DATABASE IF EXISTS `rn dbt3`; CREATE DATABASE `rn dbt3`; CREATE TABLE `rn dbt3`.t "
        "(id INT); INSERT INTO `rn dbt3`.t VALUES (1);");
    dump({"rn_world", "rn dbt3"}, dir_ / "batch_2_dbs.sql");
    dump({"rn_world"}, dir_ / "rn_world.sql");
    gzip(dir_ / "batch_2_dbs.sql", dir_ / "batch_2_dbs.sql.gz");
    // The expected answer shows that a USE inside a comment or inside a string literal is ignored,
    // that a doubled backtick reads as one, and that a lowercase use without a semicolon still
    // counts.
    test::write_file(
        dir_ / "hand made.sql",
        "-- a USE inside a comment: USE nowhere;\nCREATE SCHEMA IF NOT EXISTS `it``s`;\n"
        "USE `it``s`;\nSELECT 'USE other';\nuse second\n");
    test::write_file(dir_ / "not gzip.sql.gz", "USE x;\n");
    // What a restore into one named database writes beyond it.
    test::write_file(
        dir_ / "beyond.sql",
        "CREATE TABLE t (id INT);\nINSERT INTO rn_prod.t VALUES (1);\nRENAME TABLE rn_prod.users "
        "TO `rn shop`.x;\nCREATE TRIGGER tr BEFORE INSERT ON rn_other.t FOR EACH ROW SET NEW.id = "
        "1;\nCREATE USER 'rn_backdoor'@'%';\nGRANT ALL ON *.* TO 'rn_backdoor'@'%';\nSET "
        "@@GLOBAL.max_connections = 3;\nEXECUTE IMMEDIATE 'SET GLOBAL general_log = 1';\n");
    gzip(dir_ / "beyond.sql", dir_ / "beyond.sql.gz");
    test::write_file(dir_ / "routines.sql",
                     "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN PREPARE s FROM @q; EXECUTE s; "
                     "END;;\nDELIMITER ;\nCALL p();\n");
    // More databases than the program follows: no list could tell what the file writes.
    std::string many;
    // Runs from 0 to 1000 inclusive, so the file names 1001 distinct databases, one more than the
    // 1000 in the expected error.
    for (int i = 0; i <= 1000; ++i)
        many += "INSERT INTO rn_d" + std::to_string(i) + ".t VALUES (1);\n";
    test::write_file(dir_ / "many.sql", many);
    fs::create_directory(dir_ / "RAW_folder");
    // A named pipe: listing must reject it as not a regular file rather than block reading from
    // it.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.sql").c_str(), 0600), 0);
    auto before = files_in(dir_.path());
    // The source databases are dropped so that any database created by listing would show up in
    // the final held check.
    test::server_sql("DROP DATABASE rn_world; DROP DATABASE `rn dbt3`;");

    struct Case {
        std::string file;
        ordered_json answer;
    };
    const std::vector<Case> cases{
        {"batch_2_dbs.sql", contents({"rn_world", "rn dbt3"})},
        {"batch_2_dbs.sql.gz", contents({"rn_world", "rn dbt3"})},
        // A real dump with a trigger and a view writes nothing beyond its target.
        {"rn_world.sql", contents({})},
        {"hand made.sql", contents({"it`s", "second"})},
        {"beyond.sql", contents({}, {"rn_prod", "rn shop", "rn_other"}, "CREATE USER",
                                "SET @@GLOBAL.max_connections", "EXECUTE IMMEDIATE")},
        {"beyond.sql.gz", contents({}, {"rn_prod", "rn shop", "rn_other"}, "CREATE USER",
                                   "SET @@GLOBAL.max_connections", "EXECUTE IMMEDIATE")},
        {"routines.sql", contents({}, {}, "", "", "CALL")},
        {"many.sql",
         {{"error",
           "The backup names more than 1000 databases, more than the program follows, and was "
           "not listed"}}},
        {"not gzip.sql.gz", {{"error", "invalid gzip header"}}},
        {"missing.sql",
         {{"error", "Failed to open backup file: No such file or directory (os error 2)"}}},
        {"RAW_folder", {{"error", "Failed to open backup file: Is a directory (os error 21)"}}},
        {"pipe.sql",
         {{"error", "The backup is not a regular file: " + (dir_ / "pipe.sql").string()}}},
    };
    for (const auto& c : cases) EXPECT_EQ(list(dir_ / c.file), c.answer) << c.file;
    // Nothing was inflated beside the ".gz", and nothing reached the server.
    EXPECT_EQ(files_in(dir_.path()), before);
    // Also checks "x", the name used by the file that is not valid gzip.
    EXPECT_EQ(held({"rn_world", "rn dbt3", "it`s", "second", "x"}), std::set<std::string>{});
}

TEST_F(RestoreNames, ARestoreIntoTheFilesOwnDatabasesWritesThoseAndCreatesNoOther) {
    create_source("rn_own_a");
    test::server_sql(
        "DROP DATABASE IF EXISTS rn_own_b; CREATE DATABASE rn_own_b; CREATE TABLE rn_own_b.t (id "
        "INT, v VARCHAR(10)); INSERT INTO rn_own_b.t VALUES (1, 'one'), (2, 'two');");
    dump({"rn_own_a", "rn_own_b"}, dir_ / "batch_2_dbs.sql");
    gzip(dir_ / "batch_2_dbs.sql", dir_ / "batch_2_dbs.sql.gz");
    dump({"rn_own_b"}, dir_ / "rn_own_b.sql");
    // Contents are captured before the loop drops and empties the databases, so each restore must
    // rebuild them exactly.
    auto a = content("rn_own_a");
    auto b = content("rn_own_b");
    const std::set<std::string> names{"rn_own_a", "rn_own_b"};

    for (const char* file : {"batch_2_dbs.sql", "batch_2_dbs.sql.gz"}) {
        // Each round removes rn_own_a and empties rn_own_b, so both the recreation of a database
        // and the reload of its rows are tested.
        test::server_sql("DROP DATABASE rn_own_a; DELETE FROM rn_own_b.t;");
        EXPECT_EQ(restore("", dir_ / file),
                  ordered_json({{"ok", "Restore of rn_own_a, rn_own_b completed successfully."}}))
            << file;
        EXPECT_EQ(content("rn_own_a"), a) << file;
        EXPECT_EQ(content("rn_own_b"), b) << file;
        EXPECT_EQ(held(names), names) << file;
    }

    // A dump of one database names none of its own: refused before the server is asked anything.
    test::server_sql("DROP DATABASE rn_own_b;");
    // A single-database dump has no CREATE DATABASE, as the empty listing for rn_world.sql shows,
    // so the restore is refused.
    EXPECT_EQ(restore("", dir_ / "rn_own_b.sql"),
              ordered_json({{"error",
                             "The backup creates no database of its own; name the database to "
                             "restore it into"}}));
    // rn_own_a remains from the loop, and rn_own_b was not recreated by the refused restore.
    EXPECT_EQ(held(names), std::set<std::string>{"rn_own_a"});
    EXPECT_EQ(files_in(dir_.path()),
              (std::set<std::string>{"batch_2_dbs.sql", "batch_2_dbs.sql.gz", "rn_own_b.sql"}));
    test::server_sql("DROP DATABASE rn_own_a;");
}

}  // namespace
}  // namespace tarnwick
