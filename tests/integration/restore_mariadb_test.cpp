/*
 * Runs run_restore and services::restore_database against the run's live test server. The cases
 * cover plain, gzip and two-member gzip dumps, read and decode failures, dumps cut short,
 * multi-database dumps, backups holding client commands or connect lines, readings that sql_mode
 * or a character set change, and dumps with routines, events and triggers. Further cases cover a
 * client that stops at the sandbox line, the scanner agreeing with the real client, scope refusals
 * for history and target-only loads, a killed connection and wrong credentials. Each case drops
 * its target first, asserts the exact answer, then checks what the server and the temporary folder
 * hold. restore_args builds the request JSON, and RestoreOnServer fails when no server is running
 * and gives each test a TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "integration/server_content.h"
#include "platform/process.h"
#include "services/database/dump_ending.h"
#include "services/database/restore.h"
#include "services/database/sql_scan.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::content;
using test::create_source;
using test::dump;
using test::gzip;

ordered_json restore_args(const std::string& db, const fs::path& file,
                          const std::string& data_path = "") {
    auto args = test::test_server()->connection_args();
    args["dbName"] = db;
    args["filePath"] = file.string();
    args["mysqlDataPath"] = data_path;
    return args;
}

class RestoreOnServer : public ::testing::Test {
  protected:
    // GTEST_FAIL makes a run without the server count as a failure, where a skip would not.
    void SetUp() override {
        if (!test::test_server()) GTEST_FAIL() << "no test server: run through scripts/test";
    }
    test::TempDir dir_;
};

TEST_F(RestoreOnServer, PlainCompressedAndTwoMemberDumpsRestoreTheSameContent) {
    create_source("rst_source");
    dump({"rst_source"}, dir_ / "shop.sql");
    gzip(dir_ / "shop.sql", dir_ / "shop.sql.gz");
    // The same dump as two gzip members, split in the middle of a line.
    std::string sql = test::read_file(dir_ / "shop.sql");
    // Splits at sql.size() / 2; for example a 10001-byte dump splits into 5000 and 5001 bytes. Two
    // gzip streams concatenated form one valid multi-member stream, so the restore must read past
    // the end of the first member.
    test::write_file(dir_ / "first half", sql.substr(0, sql.size() / 2));
    test::write_file(dir_ / "second half", sql.substr(sql.size() / 2));
    gzip(dir_ / "first half", dir_ / "a.gz");
    gzip(dir_ / "second half", dir_ / "b.gz");
    test::write_file(dir_ / "two.sql.gz",
                     test::read_file(dir_ / "a.gz") + test::read_file(dir_ / "b.gz"));
    auto before = fs::directory_iterator(dir_.path());
    std::size_t files_before = std::distance(before, fs::directory_iterator());

    auto source = content("rst_source");
    ASSERT_EQ(source.size(), 3u);
    // Checks the source holds the fixture's data, so an empty create_source cannot make every
    // later comparison trivially equal.
    EXPECT_EQ(source["orders"].substr(0, 5), "3001\n");
    for (auto [db, file] : {std::pair{"rst_plain", "shop.sql"}, std::pair{"rst_gz", "shop.sql.gz"},
                            std::pair{"rst_two", "two.sql.gz"}}) {
        // Dropping first keeps a database left from an earlier run from passing the content check.
        test::server_sql(std::string("DROP DATABASE IF EXISTS ") + db);
        auto answer = test::testhost_invoke("run_restore", restore_args(db, dir_ / file).dump());
        ASSERT_EQ(
            answer,
            ordered_json({{"ok", std::string("Restore of ") + db + " completed successfully."}}));
        EXPECT_EQ(content(db), source) << db;
        test::server_sql(std::string("DROP DATABASE ") + db);
    }
    // shop.sql.gz was inflated under another name, since shop.sql is there; both are untouched.
    EXPECT_EQ(test::read_file(dir_ / "shop.sql"), sql);
    auto after = fs::directory_iterator(dir_.path());
    // The same count as before means every temporary inflated file was removed.
    EXPECT_EQ(std::size_t(std::distance(after, fs::directory_iterator())), files_before);
    test::server_sql("DROP DATABASE rst_source");
}

TEST_F(RestoreOnServer, FailuresAnswerTheirOwnTextAndLeaveNoInflatedFile) {
    test::write_file(dir_ / "plain.sql", "CREATE TABLE t (id INT);\n");
    gzip(dir_ / "plain.sql", dir_ / "good.sql.gz");
    std::string good = test::read_file(dir_ / "good.sql.gz");
    std::string flipped = good;
    // The last 8 bytes of a gzip stream are CRC32 then ISIZE, so size-6 falls inside the CRC.
    // Flipping one bit there keeps the data intact but breaks the checksum.
    flipped[flipped.size() - 6] ^= 0x20;
    // Dropping the last 4 bytes removes ISIZE, so the decoder reaches the end of the input before
    // the trailer is complete.
    test::write_file(dir_ / "truncated.sql.gz", good.substr(0, good.size() - 4));
    test::write_file(dir_ / "flipped crc.sql.gz", flipped);
    // Plain text under a .gz name is expected to be decoded as gzip because of its name, and to
    // fail on its header.
    test::write_file(dir_ / "not gzip.sql.gz", "CREATE TABLE t (id INT);\n");
    // A folder as filePath is expected to be taken as a raw restore. With the empty data path from
    // restore_args, it answers with the settings message.
    fs::create_directory(dir_ / "folder.sql.gz");
    struct Case {
        std::string file;
        std::string error;
    };
    // The plain and the compressed missing file answer differently: only the plain open adds
    // "Failed to open backup file:" before the OS text.
    const std::vector<Case> cases{
        {"missing.sql", "Failed to open backup file: No such file or directory (os error 2)"},
        {"missing.sql.gz", "No such file or directory (os error 2)"},
        {"folder.sql.gz", "MySQL Data Path is not configured in settings."},
        {"truncated.sql.gz", "unexpected end of file"},
        {"flipped crc.sql.gz", "corrupt gzip stream does not have a matching checksum"},
        {"not gzip.sql.gz", "invalid gzip header"},
    };
    for (const auto& c : cases) {
        test::server_sql("DROP DATABASE IF EXISTS rst_failing");
        auto answer =
            test::testhost_invoke("run_restore", restore_args("rst_failing", dir_ / c.file).dump());
        EXPECT_EQ(answer, ordered_json({{"error", c.error}})) << c.file;
    }
    // The last case failed while decoding, before the server was asked for anything.
    EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_failing'"), "");
    // The folder must hold exactly the files written above, so no failing case left an inflated or
    // partial file.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left,
              (std::set<std::string>{"plain.sql", "good.sql.gz", "truncated.sql.gz",
                                     "flipped crc.sql.gz", "not gzip.sql.gz", "folder.sql.gz"}));
}

TEST_F(RestoreOnServer, ADumpCutShortIsRefusedBeforeAnythingIsLoaded) {
    create_source("rst_cut_source");
    dump({"rst_cut_source"}, dir_ / "whole.sql");
    // Both cuts lack the dump's ending. at_statement_end stops just after a complete statement, so
    // its refusal has to rest on the missing ending and not on a half statement.
    auto cut = test::cut_dumps(dir_ / "whole.sql");
    test::write_file(dir_ / "before last line.sql", cut.before_last_line);
    test::write_file(dir_ / "at statement end.sql", cut.at_statement_end);
    gzip(dir_ / "at statement end.sql", dir_ / "at statement end.sql.gz");
    gzip(dir_ / "before last line.sql", dir_ / "before last line.sql.gz");
    // Plain and gzip forms of both cuts must give the same refusal text.
    for (const char* file : {"before last line.sql", "at statement end.sql",
                             "at statement end.sql.gz", "before last line.sql.gz"}) {
        test::server_sql("DROP DATABASE IF EXISTS rst_cut");
        auto answer =
            test::testhost_invoke("run_restore", restore_args("rst_cut", dir_ / file).dump());
        EXPECT_EQ(answer, ordered_json({{"error", services::INCOMPLETE_DUMP_TEXT}})) << file;
        // Refused before the target was even created.
        EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_cut'"), "") << file;
    }
    // Checked after all four refusals, including the two gzip files that had been decoded.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

    // The whole dump loads; so does a file without the dump's opening lines, cut or not.
    auto first_lines =
        cut.at_statement_end.find("\n", cut.at_statement_end.find("-- MariaDB dump"));
    test::write_file(dir_ / "no header.sql", cut.at_statement_end.substr(first_lines + 1));
    for (const char* file : {"whole.sql", "no header.sql"}) {
        test::server_sql("DROP DATABASE IF EXISTS rst_cut");
        auto answer =
            test::testhost_invoke("run_restore", restore_args("rst_cut", dir_ / file).dump());
        EXPECT_EQ(answer, ordered_json({{"ok", "Restore of rst_cut completed successfully."}}))
            << file;
        // Only whole.sql is compared with the source, because the headerless file is cut.
        if (std::string(file) == "whole.sql") {
            EXPECT_EQ(content("rst_cut"), content("rst_cut_source"));
        }
    }
    // The cut came after the first rows, before the table "orders".
    auto loaded = content("rst_cut");
    EXPECT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.count("orders"), 0u);
    test::server_sql("DROP DATABASE rst_cut; DROP DATABASE rst_cut_source");
}

TEST_F(RestoreOnServer, AMultiDatabaseDumpRestoresIntoTheDatabasesItNames) {
    create_source("rst_multi_a");
    test::server_sql(
        "DROP DATABASE IF EXISTS rst_multi_b; CREATE DATABASE rst_multi_b;"
        "CREATE TABLE rst_multi_b.t (id INT, v VARCHAR(10)); INSERT INTO rst_multi_b.t VALUES (1, "
        "'one'), (2, 'two');");
    dump({"rst_multi_a", "rst_multi_b"}, dir_ / "both.sql");
    gzip(dir_ / "both.sql", dir_ / "both.sql.gz");
    auto a = content("rst_multi_a");
    auto b = content("rst_multi_b");
    for (const char* file : {"both.sql", "both.sql.gz"}) {
        // Both named databases are damaged before each restore: rows with id < 100 are deleted and
        // rst_multi_b.t is dropped. Matching content afterwards proves the dump rewrote them.
        test::server_sql(
            "DROP DATABASE IF EXISTS rst_multi_target; DELETE FROM rst_multi_a.orders WHERE id < "
            "100; DROP TABLE rst_multi_b.t;");
        auto answer = test::testhost_invoke("run_restore",
                                            restore_args("rst_multi_target", dir_ / file).dump());
        EXPECT_EQ(answer,
                  ordered_json({{"ok", "Restore of rst_multi_target completed successfully."}}))
            << file;
        EXPECT_EQ(content("rst_multi_a"), a) << file;
        EXPECT_EQ(content("rst_multi_b"), b) << file;
        // The target is created, and stays empty.
        EXPECT_EQ(test::server_sql("SHOW TABLES", "rst_multi_target"), "") << file;
    }
    test::server_sql(
        "DROP DATABASE rst_multi_a; DROP DATABASE rst_multi_b; DROP DATABASE rst_multi_target;");
}

TEST_F(RestoreOnServer, ABackupHoldingClientCommandsIsRefusedBeforeAnythingHappens) {
    fs::path marker = dir_ / "ran";
    fs::path pipe = dir_ / "pipe.sql";
    // Opening a FIFO for reading blocks until a writer appears, so the test would hang unless the
    // restore refused it before reading.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<std::pair<std::string, std::string>> cases;  // file, error
    // Each generated backup holds a client command that would create marker if it ran.
    for (const auto& c : test::write_client_command_backups(dir_.path(), marker))
        cases.emplace_back(
            c.file, "The backup holds the client command " + c.command + " and was not loaded");
    cases.emplace_back("pipe.sql", "The backup is not a regular file: " + pipe.string());
    for (const auto& [file, error] : cases) {
        test::server_sql("DROP DATABASE IF EXISTS rst_refused");
        auto answer =
            test::testhost_invoke("run_restore", restore_args("rst_refused", dir_ / file).dump());
        EXPECT_EQ(answer, ordered_json({{"error", error}})) << file;
        EXPECT_FALSE(fs::exists(marker)) << file << " ran its command";
        // Cleared so a marker written by one case cannot fail the next.
        fs::remove(marker);
        EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_refused'"), "") << file;
    }
    EXPECT_FALSE(fs::exists(dir_ / "short (2).sql"));  // the inflated file of the .gz case
}

using test::wrap_clients;

TEST_F(RestoreOnServer, NoReadingOfAFileRunsItsClientCommandWhateverTheClient) {
    struct Case {
        std::string file;
        std::string sql;          // {F}: the file the command would write
        std::string met;          // what changes the reading
        std::string with_switch;  // the answer's error through a client that has the switch
    };
    // The doubled backslash makes the expected text read \! in the answer.
    const std::string refused = "The backup holds the client command \\! and was not loaded";
    // Each file gives two readings a closing quote: one at the line before \!, and one at the
    // trailing "-- '" or "-- \"". Under NO_BACKSLASH_ESCAPES, 'C:\' closes at its own quote and \!
    // stands on a line of its own. Read with escapes, the string runs on to the quote after "--".
    const std::vector<Case> cases{
        {"no escapes.sql",
         "CREATE TABLE t (id INT);\nSET sql_mode='NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\';\n\\! id > "
         "{F}\nSELECT 1; -- '\n",
         "sql_mode = 'NO_BACKSLASH_ESCAPES'", refused},
        {"no escapes, versioned.sql",
         "/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;\nSELECT 'C:\\';\n\\! id > {F}\nSELECT "
         "1; -- '\n",
         "SQL_MODE = 'NO_BACKSLASH_ESCAPES'", refused},
        {"ansi quotes.sql",
         "SET sql_mode='ANSI_QUOTES';\nSELECT 1 AS \"a\\\";\n\\! id > {F}\nSELECT 1; -- \"\n",
         "sql_mode = 'ANSI_QUOTES'", refused},
        // A mode the scan does not read: it reads on in every reading, and one of them meets the
        // command.
        {"hex mode.sql",
         "SET SQL_MODE=0x4E4F5F4241434B534C4153485F45534341504553;\nSELECT 'C:\\';\n\\! id > "
         "{F}\nSELECT 1; -- '\n",
         "SQL_MODE = 0x4E4F5F4241434B534C4153485F45534341504553", refused},
        // The scan cannot follow a multi-byte reading: --binary-mode stops the command.
        {"gbk.sql", "\\C gbk\nSELECT '\xBF\x5C';\n\\! id > {F}\nSELECT 1; -- '\n", "\\C gbk",
         "ERROR at line 3: Unknown command '\\!'.\n"},
    };
    // Each client wrapper records its command lines in dir/"runs"; removing that file before every
    // run makes log() show only this restore's runs.
    for (const auto& client : wrap_clients(dir_.path())) {
        for (const auto& c : cases) {
            SCOPED_TRACE(client.name + ", " + c.file);
            fs::path marker = dir_ / ("ran " + c.file);
            std::string sql = c.sql;
            // {F} becomes the quoted path of this case's marker.
            sql.replace(sql.find("{F}"), 3, "'" + marker.string() + "'");
            test::write_file(dir_ / c.file, sql);
            fs::remove(client.dir / "runs");
            test::server_sql("DROP DATABASE IF EXISTS rst_reading");
            auto answer = test::testhost_invoke("run_restore",
                                                restore_args("rst_reading", dir_ / c.file).dump(),
                                                client.dir.string());
            EXPECT_FALSE(fs::exists(marker)) << "the command ran";
            // With the switch the file reaches a load: \! is refused by name, and in the gbk case
            // the client's own error comes back. Without the switch the reading change is refused
            // up front.
            if (client.has_switch) {
                EXPECT_EQ(answer, ordered_json({{"error", c.with_switch}}));
            } else {
                EXPECT_EQ(answer,
                          ordered_json({{"error",
                                         "The backup changes how the client reads it and was not "
                                         "loaded: " +
                                             c.met}}));
                // Refused before the client was started for anything but its help.
                EXPECT_EQ(client.log(), "--no-defaults --help\n");
                EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_reading'"), "");
            }
        }
    }
    test::server_sql("DROP DATABASE IF EXISTS rst_reading");
}

TEST_F(RestoreOnServer, ConnectingElsewhereIsRefusedBeforeTheClientStarts) {
    // Three ways to reach another host: a connect line, \r within a statement, and CONNECT ending
    // in a semicolon. Each must be refused naming the form as written.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"connect",
         "CREATE TABLE t (id INT);\nconnect victim 127.0.0.2\nINSERT INTO t VALUES (1);\n"},
        {"\\r", "CREATE TABLE t (id INT);\nSELECT 1 \\r victim 127.0.0.2\n;\n"},
        {"CONNECT", "CONNECT victim 127.0.0.2;\n"},
    };
    for (const auto& [command, sql] : cases) {
        test::write_file(dir_ / "connect.sql", sql);
        test::server_sql("DROP DATABASE IF EXISTS rst_connect");
        auto answer = test::testhost_invoke(
            "run_restore", restore_args("rst_connect", dir_ / "connect.sql").dump());
        EXPECT_EQ(answer, ordered_json({{"error", "The backup holds the client command " + command +
                                                      " and was not loaded"}}))
            << command;
        EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_connect'"), "") << command;
    }
}

TEST_F(RestoreOnServer, TheLoadReadsAsTheScanWhateverTheOptionFilesOrTheServersMode) {
    struct Case {
        std::string name;
        std::string options;  // the user's option file
        std::string sql;      // {F}: the file its command would write
    };
    const std::vector<Case> cases{
        // Read in GBK, the bytes BF 5C are one character and the quote after them ends the string.
        {"a character set", "[client]\ndefault-character-set=gbk\n",
         "SET sql_mode='';\nSELECT '\xBF\x5C';\n\\! touch {F}\nSELECT 1; -- '\n"},
        // As a server whose own sql_mode holds the flag would give every session.
        {"no escapes from the start",
         "[client]\ninit-command=\"SET SESSION sql_mode='NO_BACKSLASH_ESCAPES'\"\n",
         "SELECT 'C:\\';\n\\! touch {F}\nSELECT 1; -- '\n"},
        {"ANSI quotes from the start", "[mysql]\ninit-command=\"SET SESSION sql_mode='ANSI'\"\n",
         "SELECT 1 AS \"a\\\";\n\\! touch {F}\nSELECT 1; -- \"\n"},
    };
    test::TempDir home;
    // HOME points at an empty temporary folder, so ~/.my.cnf is the file this test writes.
    test::ScopedEnv user_home("HOME", home.path().string());
    fs::path marker = dir_ / "ran";
    for (const auto& c : cases) {
        // Rewritten for each case before any client reads it.
        test::write_file(home / ".my.cnf", c.options);
        std::string sql = c.sql;
        sql.replace(sql.find("{F}"), 3, "'" + marker.string() + "'");
        test::write_file(dir_ / "file.sql", sql);
        for (const auto& client : wrap_clients(dir_.path())) {
            test::server_sql("DROP DATABASE IF EXISTS rst_reading_start");
            auto answer = test::testhost_invoke(
                "run_restore", restore_args("rst_reading_start", dir_ / "file.sql").dump(),
                client.dir.string());
            // Only the marker's absence is asserted: a refusal and a load that runs no command
            // both pass.
            EXPECT_FALSE(fs::exists(marker))
                << c.name << ", " << client.name << ": " << answer.dump();
            fs::remove(marker);
        }
    }
    // Removed while HOME still points at the temporary folder.
    fs::remove(home / ".my.cnf");
    test::server_sql("DROP DATABASE IF EXISTS rst_reading_start");
}

TEST_F(RestoreOnServer, DumpsWithRoutinesEventsAndTriggersLoadThroughEitherClient) {
    create_source("rst_rt_a");
    // Routines keep the mode they were created in, which the dump sets around each of them.
    test::server_sql(
        "SET sql_mode = "
        "'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_"
        "SUBSTITUTION';\n"
        "DELIMITER //\n"
        "CREATE PROCEDURE refresh(IN below INT) BEGIN SET @q = CONCAT('DELETE FROM audit WHERE id "
        "< ', below); PREPARE s FROM @q; EXECUTE s; DEALLOCATE PREPARE s; END//\n"
        "DELIMITER ;\n"
        "CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
        "CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY DO DELETE FROM audit WHERE id < 0;",
        "rst_rt_a");
    test::server_sql(
        "DROP DATABASE IF EXISTS rst_rt_b; CREATE DATABASE rst_rt_b; CREATE TABLE rst_rt_b.t (id "
        "INT, v VARCHAR(20)); INSERT INTO rst_rt_b.t VALUES (1, 'C:\\\\'), (2, 'it''s');");
    // --databases is added only for more than one database. one.sql therefore names no database
    // and loads into the target, while two.sql creates and uses its own.
    auto mysqldump = [&](const std::vector<std::string>& databases, const fs::path& file) {
        std::vector<std::string> args{"--routines", "--events", "--triggers", "--result-file",
                                      file.string()};
        if (databases.size() > 1) args.push_back("--databases");
        args.insert(args.end(), databases.begin(), databases.end());
        auto output = services::run_mysql("mysqldump", test::test_server()->connection(), args);
        ASSERT_TRUE(output && output->exit_code == 0)
            << (output ? output->stderr_bytes : output.error());
    };
    mysqldump({"rst_rt_a"}, dir_ / "one.sql");
    mysqldump({"rst_rt_a", "rst_rt_b"}, dir_ / "two.sql");
    // The same dumps with CR LF line ends: under --binary-mode the CR stays in "DELIMITER ;;",
    // and the statements end with ";;" and the CR alike.
    for (const char* name : {"one", "two"}) {
        std::string sql = test::read_file(dir_ / (std::string(name) + ".sql"));
        // Ensures the dump really switches the delimiter to ";;", so the CR LF copy tests that
        // delimiter.
        ASSERT_NE(sql.find("\nDELIMITER ;;\n"), std::string::npos);
        std::string crlf;
        for (char c : sql) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        test::write_file(dir_ / (std::string(name) + " crlf.sql"), crlf);
    }
    // Their routines, events, triggers and views write nothing beyond the dump's databases, and
    // the procedure's dynamic SQL is stored, not run.
    auto listed = [&](const char* file, const std::vector<std::string>& databases) {
        // list_backup_databases must find no account, settings or dynamic statement. The PREPARE
        // inside the procedure body is stored code, not a statement the file runs.
        EXPECT_EQ(test::testhost_invoke("list_backup_databases",
                                        ordered_json{{"filePath", (dir_ / file).string()}}.dump()),
                  ordered_json({{"ok",
                                 {{"databases", databases},
                                  {"qualified_databases", ordered_json::array()},
                                  {"account_statement", ""},
                                  {"settings_statement", ""},
                                  {"dynamic_statement", ""}}}}))
            << file;
    };
    // one.sql was dumped without --databases, so it names none.
    listed("one.sql", {});
    listed("two.sql", {"rst_rt_a", "rst_rt_b"});
    auto objects = [](const std::string& db) {
        // Returns one row of three comma-separated lists, with the columns separated by tabs in
        // server_sql's output.
        return test::server_sql(
            "SELECT (SELECT GROUP_CONCAT(routine_name ORDER BY routine_name) FROM "
            "information_schema.routines WHERE routine_schema = '" +
            db +
            "') AS routines, (SELECT GROUP_CONCAT(event_name) FROM information_schema.events WHERE "
            "event_schema = '" +
            db +
            "') AS events, (SELECT GROUP_CONCAT(trigger_name) FROM information_schema.triggers "
            "WHERE "
            "trigger_schema = '" +
            db + "') AS triggers");
    };
    auto a = content("rst_rt_a");
    auto b = content("rst_rt_b");
    auto a_objects = objects("rst_rt_a");
    // The trigger orders_audit comes from create_source; the routines and event were created
    // above.
    ASSERT_NE(a_objects.find("refresh,twice\tnightly\torders_audit"), std::string::npos)
        << a_objects;

    for (const auto& client : wrap_clients(dir_.path())) {
        for (std::string ends : {"", " crlf"}) {
            SCOPED_TRACE(client.name + ends);
            test::server_sql("DROP DATABASE IF EXISTS rst_rt_one");
            fs::remove(client.dir / "runs");
            auto answer = test::testhost_invoke(
                "run_restore", restore_args("rst_rt_one", dir_ / ("one" + ends + ".sql")).dump(),
                client.dir.string());
            EXPECT_EQ(answer,
                      ordered_json({{"ok", "Restore of rst_rt_one completed successfully."}}));
            EXPECT_EQ(content("rst_rt_one"), a);
            EXPECT_EQ(objects("rst_rt_one"), a_objects);
            // The load run, the last, runs no client command: --binary-mode, no local files, and
            // the client's switch where it has one.
            std::string runs = client.log();
            // The log ends with '\n', so rfind starting at size-2 finds the newline before the
            // last line. For "a\nb\n", rfind('\n', 2) is 1 and the last line is "b\n".
            std::string load = runs.substr(runs.rfind('\n', runs.size() - 2) + 1);
            EXPECT_NE(load.find(" --binary-mode --local-infile=0 "), std::string::npos) << runs;
            // --sandbox must appear exactly when the client has the switch.
            EXPECT_EQ(load.find(" --sandbox ") != std::string::npos, client.has_switch) << runs;

            // The databases two.sql names are dropped, so the load must recreate them;
            // rst_rt_target only receives the restore.
            test::server_sql("DROP DATABASE rst_rt_a; DROP DATABASE rst_rt_b;");
            answer = test::testhost_invoke(
                "run_restore", restore_args("rst_rt_target", dir_ / ("two" + ends + ".sql")).dump(),
                client.dir.string());
            EXPECT_EQ(answer,
                      ordered_json({{"ok", "Restore of rst_rt_target completed successfully."}}));
            EXPECT_EQ(content("rst_rt_a"), a);
            EXPECT_EQ(content("rst_rt_b"), b);
            EXPECT_EQ(objects("rst_rt_a"), a_objects);
            test::server_sql("DROP DATABASE rst_rt_one; DROP DATABASE rst_rt_target;");
        }
    }
    test::server_sql("DROP DATABASE rst_rt_a; DROP DATABASE rst_rt_b;");
}

// A client as MariaDB 10.5.25, 10.6.18, 10.11.8, 11.0.6, 11.1.5, 11.2.4 and 11.4.2 are: under
// --binary-mode it stops at mariadb-dump's sandbox line. Else it runs the real client.
fs::path affected_client(const fs::path& dir) {
    auto real = platform::find_program("mysql", std::getenv("PATH"));
    if (!real) throw std::runtime_error("no mysql on PATH");
    fs::create_directories(dir);
    test::write_script(dir / "mysql",
                       "case \" $* \" in *' --binary-mode '*) ;; *) exec '" + real->string() +
                           "' \"$@\";; esac\n"
                           "input=$(mktemp)\ncat > \"$input\"\n"
                           "if grep -q -E '^/\\*M?!999999\\\\-' \"$input\"; then\n"
                           "  rm -f \"$input\"; echo \"ERROR at line 1: Unknown command '\\\\-'.\" "
                           ">&2; exit 1\nfi\n"
                           "'" +
                           real->string() +
                           "' \"$@\" < \"$input\"\ncode=$?\nrm -f \"$input\"\nexit $code\n");
    return dir;
}

TEST_F(RestoreOnServer, AClientThatStopsAtTheSandboxLineStillLoadsNewerDumps) {
    create_source("rst_sandbox_source");
    dump({"rst_sandbox_source"}, dir_ / "new.sql");
    std::string sql = test::read_file(dir_ / "new.sql");
    const std::string line = "/*M!999999\\- enable the sandbox mode */ \n";
    ASSERT_TRUE(sql.starts_with(line)) << sql.substr(0, 60);
    // As the affected versions' own mariadb-dump wrote it, and with CR LF line ends.
    test::write_file(dir_ / "older.sql",
                     "/*!999999\\- enable the sandbox mode */ \n" + sql.substr(line.size()));
    std::string crlf;
    for (char c : sql) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    test::write_file(dir_ / "crlf.sql", crlf);
    gzip(dir_ / "new.sql", dir_ / "new.sql.gz");
    fs::path client = affected_client(dir_ / "affected");

    // It is such a client: handed the whole file, it stops.
    auto whole = platform::run_tool(
        "sh", {"-c", "'" + (client / "mysql").string() + "' --binary-mode < \"$1\"", "sh",
               (dir_ / "new.sql").string()});
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->exit_code, 1u);
    EXPECT_EQ(whole->stderr_bytes, "ERROR at line 1: Unknown command '\\-'.\n");

    auto source = content("rst_sandbox_source");
    // Each form loads through the affected client only if the restore keeps the first-line sandbox
    // marker from reaching it.
    for (const char* file : {"new.sql", "older.sql", "crlf.sql", "new.sql.gz"}) {
        test::server_sql("DROP DATABASE IF EXISTS rst_sandbox");
        auto answer = test::testhost_invoke(
            "run_restore", restore_args("rst_sandbox", dir_ / file).dump(), client.string());
        EXPECT_EQ(answer, ordered_json({{"ok", "Restore of rst_sandbox completed successfully."}}))
            << file;
        EXPECT_EQ(content("rst_sandbox"), source) << file;
    }
    // The line is left out only where it stands first and whole: anywhere else it is the file's.
    test::write_file(dir_ / "second line.sql", "SELECT 1;\n" + sql);
    test::server_sql("DROP DATABASE IF EXISTS rst_sandbox");
    auto answer = test::testhost_invoke(
        "run_restore", restore_args("rst_sandbox", dir_ / "second line.sql").dump(),
        client.string());
    EXPECT_EQ(answer, ordered_json({{"error", "ERROR at line 1: Unknown command '\\-'.\n"}}));
    test::server_sql("DROP DATABASE IF EXISTS rst_sandbox; DROP DATABASE rst_sandbox_source");
}

TEST_F(RestoreOnServer, LinesTheOldClientTookForCommandsRunNothingAndReachNoOtherHost) {
    fs::path marker = dir_ / "ran";
    for (const auto& client : wrap_clients(dir_.path())) {
        for (const auto& [file, sql] : test::old_client_lines(marker)) {
            SCOPED_TRACE(client.name + ", " + file);
            test::write_file(dir_ / file, sql);
            test::server_sql("DROP DATABASE IF EXISTS rst_old_lines");
            // A new listener for each case, so reached() reflects only this restore.
            test::OtherHost other;
            auto answer = test::testhost_invoke("run_restore",
                                                restore_args("rst_old_lines", dir_ / file).dump(),
                                                client.dir.string());
            // Only some error is required; the checks that matter are that no marker was written
            // and no other host was reached.
            EXPECT_TRUE(answer.contains("error")) << answer.dump();
            EXPECT_FALSE(fs::exists(marker)) << "the command ran";
            EXPECT_FALSE(other.reached()) << "the client connected to 127.0.0.2";
            fs::remove(marker);
        }
    }
    test::server_sql("DROP DATABASE IF EXISTS rst_old_lines");
}

// Where the client's reading and a naive one part, the scan takes the client's: "CREATE
// DATABASE" runs, through the real client with the load's switches, exactly where the scan finds
// it.
TEST_F(RestoreOnServer, TheScanReadsAsTheLoadClientDoes) {
    using namespace std::string_literals;
    const std::string create = "CREATE DATABASE rst_read_b";
    // Each text puts the CREATE DATABASE where a naive tokenizer and the client disagree: on CR
    // after DELIMITER, accented or glued DELIMITER words, NUL bytes, or a \C character set. A NUL
    // inside a case string needs the std::string literal suffix s, or the text would stop at it.
    std::vector<std::pair<std::string, std::string>> cases{
        {"DELIMITER then CR LF", "DELIMITER ;;\r\nSELECT 1;;\n--'\n{C};;\r\n';;\r\n"},
        {"DELIMITER then LF", "DELIMITER ;;\nSELECT 1;;\n--'\n{C};;\n';;\n"},
        {"CR LF throughout", "DELIMITER $$\r\nSELECT 1$$\r\n{C}$$\r\nDELIMITER ;\r\n"},
        {"an accented DELIMITER", "D\xC9LIMITER $$\nSELECT 1$${C}$$\n"},
        {"DELIMITER and more letters", "DELIMITERX $$\nSELECT 1$${C}$$\n"},
        {"DELIMITER in UTF-8 accents", "D\xC3\x89LIMITER $$\nSELECT 1$${C}$$\n"},
        {"DELIMITER glued to its argument", "DELIMITER$$\nSELECT 1$${C}$$\n"},
        {"DELIMITER cut by a NUL", "DELIMITER\0 $$\nSELECT 1$${C}$$\n"s},
        {"a latin1 blank",
         "SELECT 0 \\C latin1\n;\n\xA0"
         "DELIMITER $$\nSELECT 1$${C}$$\n"},
        {"\\C latin1 then CR",
         "\\C latin1\r\n\xA0"
         "DELIMITER $$\nSELECT 1$${C}$$\n"},
        {"a line that begins with NUL", "SELECT 1;\n\0'\n{C};\n"s},
        {"a NUL line inside a statement", "SELECT 1\n\0'\n{C};\n';\n"s},
        {"a backslash then NUL", "SELECT 1 \\\0'\n;{C};\n"s},
        {"a NUL ends \\C's argument", "SELECT 1 \\C utf8mb4\0;{C};\n"s},
    };
    // Long text with what decides its reading where the scan's look-ahead of 64 KiB ends, among
    // values read without a token each.
    const std::string values = "SELECT 1,2,3,4,5,6,7,8,9,'";
    auto at_edge = [&](const std::string& tail) {
        // The padding makes the text 64*1024-1 bytes long, so the tail's first byte sits at offset
        // 65535, the last byte of the first 64 KiB.
        return values + std::string(64 * 1024 - 1 - values.size(), 'x') + tail;
    };
    cases.emplace_back("an escaped quote at the edge", at_edge("\\'; {C}; \\'';\n"));
    cases.emplace_back("an even run of backslashes at the edge", at_edge("\\\\';{C};\n"));
    cases.emplace_back("a doubled quote at the edge", at_edge("''; {C}; ''';\n"));
    cases.emplace_back("values of every kind past the edge",
                       at_edge("x', -1.5e3, NULL, 0x41, _binary 'z\\'', \"q\" FROM DUAL;{C};\n"));
    for (const auto& [name, text] : cases) {
        std::string sql = text;
        sql.replace(sql.find("{C}"), 3, create);
        test::write_file(dir_ / "reading.sql", sql);
        // One feed of the whole text gives the reference findings.
        services::SqlScanner scanner;
        scanner.feed(sql);
        scanner.finish();
        test::server_sql("DROP DATABASE IF EXISTS rst_read_b");
        auto file = platform::FileHandle::open_for_reading(dir_ / "reading.sql");
        ASSERT_TRUE(file.has_value());
        // Runs the real client with the load's switches and input from the file, so the server
        // shows which reading the client took.
        auto loaded = services::run_mysql(
            "mysql", test::test_server()->connection(),
            {"--binary-mode", "--local-infile=0", "--sandbox", "--default-character-set=utf8mb4"},
            &*file);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        bool created = !test::server_sql("SHOW DATABASES LIKE 'rst_read_b'").empty();
        // The scanner must report a database selection exactly when the client really created
        // rst_read_b.
        EXPECT_EQ(scanner.findings().selects_databases, created)
            << name << ": " << loaded->stderr_bytes;
        // Read from the file as a restore reads it, in pieces, the same.
        auto again = platform::FileHandle::open_for_reading(dir_ / "reading.sql");
        ASSERT_TRUE(again.has_value());
        // Reading the file in pieces must give the same findings as one feed, so a piece boundary
        // such as the 64 KiB edge changes nothing.
        auto scanned = services::scan_sql(*again);
        ASSERT_TRUE(scanned.has_value()) << scanned.error();
        EXPECT_EQ(*scanned, scanner.findings()) << name;
    }
    test::server_sql("DROP DATABASE IF EXISTS rst_read_b");
}

TEST_F(RestoreOnServer,
       AHistoryRestoreRefusesWhatTheProgramsOwnDumpsNeverHoldAndAnExternalOneLoads) {
    test::server_sql(
        "DROP DATABASE IF EXISTS rst_hist_prod; CREATE DATABASE rst_hist_prod; CREATE TABLE "
        "rst_hist_prod.t (id "
        "INT); INSERT INTO rst_hist_prod.t VALUES (1); CREATE TABLE rst_hist_prod.users (id INT);"
        "DROP USER IF EXISTS 'rst_hist_backdoor'@'%';");
    const std::string not_own = ", which no backup of this program holds, and was not restored";
    const std::string prod =
        "The backup writes to the database rst_hist_prod, which is not its own, and was not "
        "restored";
    // Every case is expected to be refused before anything runs: writes to rst_hist_prod, account
    // statements, global settings, dynamic SQL and CALL. The loop then checks that the tables, the
    // row count, the user list and max_connections are unchanged and that rst_hist was never
    // created.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"CREATE TABLE t (id INT);\nINSERT INTO rst_hist_prod.t VALUES (2);\n", prod},
        {"RENAME TABLE rst_hist_prod.users TO rst_hist.stolen;\n", prod},
        {"CREATE TABLE t (id INT);\nCREATE TRIGGER tr BEFORE INSERT ON rst_hist_prod.t FOR EACH "
         "ROW "
         "SET NEW.id = 0;\n",
         prod},
        {"CREATE USER 'rst_hist_backdoor'@'%' IDENTIFIED BY 'x';\nGRANT ALL ON *.* TO "
         "'rst_hist_backdoor'@'%';\n",
         "The backup holds the statement CREATE USER" + not_own},
        {"GRANT ALL ON *.* TO 'rst_hist_backdoor'@'%' IDENTIFIED BY 'x';\n",
         "The backup holds the statement GRANT" + not_own},
        {"SET PASSWORD FOR 'rst_hist_backdoor'@'%' = PASSWORD('y');\n",
         "The backup holds the statement SET PASSWORD" + not_own},
        {"SET GLOBAL max_connections = 3;\n",
         "The backup holds the statement SET GLOBAL max_connections" + not_own},
        {"SET @a = 1, @@GLOBAL.max_connections = 3;\n",
         "The backup holds the statement SET @@GLOBAL.max_connections" + not_own},
        {"EXECUTE IMMEDIATE 'SET GLOBAL max_connections = 3';\n",
         "The backup holds the statement EXECUTE IMMEDIATE" + not_own},
        {"PREPARE s FROM 'DROP TABLE rst_hist_prod.users';\nEXECUTE s;\n",
         "The backup holds the statement PREPARE" + not_own},
        {"CREATE PROCEDURE p() DROP TABLE rst_hist_prod.users;\nCALL p();\n", prod},
        {"CALL sys.ps_setup_disable_thread(1);\n", "The backup holds the statement CALL" + not_own},
    };
    // Values taken before the cases, so each case can be compared against them.
    auto max_connections = test::server_sql("SELECT @@global.max_connections");
    auto prod_tables = test::server_sql("SHOW TABLES FROM rst_hist_prod");
    auto prod_rows = test::server_sql("SELECT COUNT(*) FROM rst_hist_prod.t");
    for (const auto& [sql, error] : cases) {
        test::write_file(dir_ / "history.sql", sql);
        test::server_sql("DROP DATABASE IF EXISTS rst_hist");
        auto answer = test::testhost_invoke("run_restore",
                                            restore_args("rst_hist", dir_ / "history.sql").dump());
        EXPECT_EQ(answer, ordered_json({{"error", error}})) << sql;
        EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_hist'"), "") << sql;
        EXPECT_EQ(test::server_sql("SHOW TABLES FROM rst_hist_prod"), prod_tables) << sql;
        EXPECT_EQ(test::server_sql("SELECT COUNT(*) FROM rst_hist_prod.t"), prod_rows) << sql;
        EXPECT_EQ(test::server_sql("SELECT user FROM mysql.user WHERE user = 'rst_hist_backdoor'"),
                  "");
        EXPECT_EQ(test::server_sql("SELECT @@global.max_connections"), max_connections) << sql;
    }

    // Restore External File, after the page showed what the file writes, loads it as it is.
    test::write_file(dir_ / "external.sql", cases[0].first);
    auto args = restore_args("rst_hist", dir_ / "external.sql");
    // external=true loads cases[0] as it is, which inserts into rst_hist_prod.t and raises its
    // count from 1 to 2.
    args["external"] = true;
    EXPECT_EQ(test::testhost_invoke("run_restore", args.dump()),
              ordered_json({{"ok", "Restore of rst_hist completed successfully."}}));
    EXPECT_EQ(test::server_sql("SELECT COUNT(*) FROM rst_hist_prod.t"), "COUNT(*)\n2\n");
    // The same file without the flag gets the prod refusal again.
    args["external"] = false;
    EXPECT_EQ(test::testhost_invoke("run_restore", args.dump()), ordered_json({{"error", prod}}));
    test::server_sql("DROP DATABASE rst_hist_prod; DROP DATABASE rst_hist;");
}

TEST_F(RestoreOnServer, ALoadIntoTheTargetAloneRefusesWhatReachesBeyondIt) {
    const std::string verified = " and was not verified";
    const std::string outside =
        "The backup writes to the database rst_prod outside the sandbox and was not verified";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"CREATE TABLE t (id INT);\nCREATE USER 'rst_backdoor'@'%' IDENTIFIED BY "
         "'x';\nGRANT ALL ON *.* TO 'rst_backdoor'@'%';\n",
         "The backup holds the statement CREATE USER" + verified},
        {"CREATE TABLE t (id INT);\nGRANT ALL ON *.* TO 'rst_backdoor'@'%' IDENTIFIED BY 'x';\n",
         "The backup holds the statement GRANT" + verified},
        {"SET GLOBAL max_connections = 3;\n",
         "The backup holds the statement SET GLOBAL max_connections" + verified},
        {"SET @a = 1, @@global.max_connections = 3;\n",
         "The backup holds the statement SET @@global.max_connections" + verified},
        {"EXECUTE IMMEDIATE 'DROP TABLE rst_prod.x';\n",
         "The backup holds the statement EXECUTE IMMEDIATE" + verified},
        {"CALL sys.ps_setup_disable_thread(1);\n",
         "The backup holds the statement CALL" + verified},
        {"CREATE TABLE t (id INT) ENGINE=MyISAM DATA DIRECTORY = '/tmp';\n",
         "The backup holds the statement DATA DIRECTORY" + verified},
        // Stored, not run by the load; but the live server's scheduler runs it by itself.
        {"CREATE EVENT e ON SCHEDULE AT CURRENT_TIMESTAMP DO EXECUTE IMMEDIATE 'DROP TABLE "
         "rst_prod.x';\n",
         "The backup holds the statement CREATE EVENT" + verified},
        {"DROP TABLE rst_prod.x;\n", outside},
        {"CREATE TABLE t (id INT);\nINSERT INTO rst_prod.x VALUES (2);\n", outside},
        {"CREATE TABLE t (id INT);\nCREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW DELETE FROM "
         "rst_prod.x;\nINSERT INTO t VALUES (1);\n",
         outside},
    };
    test::server_sql(
        "DROP USER IF EXISTS 'rst_backdoor'@'%'; DROP DATABASE IF EXISTS rst_prod; CREATE DATABASE "
        "rst_prod; CREATE TABLE rst_prod.x (id INT); INSERT INTO rst_prod.x VALUES (1);");
    auto max_connections = test::server_sql("SELECT @@global.max_connections");
    for (const auto& [sql, error] : cases) {
        test::write_file(dir_ / "server.sql", sql);
        test::server_sql("DROP DATABASE IF EXISTS rst_scope");
        // Calls the service directly with LoadScope::target_only and an empty data path. The
        // result is an expected whose error holds the refusal text.
        auto answer = services::restore_database(test::test_server()->connection(), "rst_scope",
                                                 (dir_ / "server.sql").string(), "",
                                                 services::LoadScope::target_only);
        ASSERT_FALSE(answer.has_value()) << sql;
        EXPECT_EQ(answer.error(), error);
        EXPECT_EQ(test::server_sql("SELECT user FROM mysql.user WHERE user = 'rst_backdoor'"), "");
        EXPECT_EQ(test::server_sql("SELECT @@global.max_connections"), max_connections);
        // The row in rst_prod.x must survive every case.
        EXPECT_EQ(test::server_sql("SELECT COUNT(*) FROM rst_prod.x"), "COUNT(*)\n1\n") << sql;
        EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_scope'"), "") << sql;
    }
    // Its own qualified name is the sandbox's.
    test::write_file(dir_ / "own.sql",
                     "CREATE TABLE t (id INT);\nINSERT INTO rst_scope.t VALUES (1);\n");
    // A name qualified with the target itself is allowed, and the load succeeds.
    EXPECT_EQ(services::restore_database(test::test_server()->connection(), "rst_scope",
                                         (dir_ / "own.sql").string(), "",
                                         services::LoadScope::target_only),
              "Restore of rst_scope completed successfully.");
    test::server_sql("DROP DATABASE rst_prod; DROP DATABASE rst_scope;");
}

TEST_F(RestoreOnServer, ALostServerConnectionIsAFailureWithTheToolsText) {
    test::server_sql("DROP DATABASE IF EXISTS rst_killed");
    test::write_file(dir_ / "slow.sql",
                     "CREATE TABLE t (id INT); INSERT INTO t VALUES (1);\nSELECT "
                     "SLEEP(600);\nINSERT INTO t VALUES (2);\n");
    // Written by the thread and read only after join(), which orders the two.
    std::expected<std::string, std::string> result;
    std::thread restore([&] {
        result = services::restore_database(test::test_server()->connection(), "rst_killed",
                                            (dir_ / "slow.sql").string(), "");
    });
    bool killed = false;
    // Polls at most 1200 times with 50 ms pauses, about 60 seconds, until the SLEEP shows in the
    // process list.
    for (int attempt = 0; attempt < 1200 && !killed; ++attempt) {
        auto found = test::server_sql(
            "SELECT id FROM information_schema.processlist WHERE db = 'rst_killed' AND info LIKE "
            "'SELECT SLEEP%'");
        // The output is "id\n" then the id; for "id\n17\n", substr(3) up to the next newline gives
        // "17". size() > 3 requires a row below the header.
        if (found.find('\n') != std::string::npos && found.size() > 3) {
            test::server_sql("KILL CONNECTION " + found.substr(3, found.find('\n', 3) - 3));
            killed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    restore.join();
    ASSERT_TRUE(killed);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("Lost connection"), std::string::npos) << result.error();
    // The first INSERT ran before the SLEEP and the second never ran, so exactly one row remains.
    EXPECT_EQ(test::server_sql("SELECT COUNT(*) FROM t", "rst_killed"), "COUNT(*)\n1\n");
    test::server_sql("DROP DATABASE rst_killed");
}

TEST_F(RestoreOnServer, WrongCredentialsFailTheEnsureStep) {
    test::write_file(dir_ / "t.sql", "CREATE TABLE t (id INT);");
    auto args = restore_args("rst_denied", dir_ / "t.sql");
    args["password"] = "wrong";
    // The wrong password must fail at the step that makes sure the database exists, before
    // anything is loaded.
    auto answer = test::testhost_invoke("run_restore", args.dump());
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_TRUE(
        answer["error"].get<std::string>().starts_with("Failed to ensure database exists: "))
        << answer.dump();
    // The server's own "Access denied" text is passed on within the answer.
    EXPECT_NE(answer["error"].get<std::string>().find("Access denied"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
