/*
 * Exercises backup verification against a live test server. verify_backup_task loads a dump into a
 * fresh sandbox, counts what it restored and answers success or a failure message. Each load runs
 * either in a private server or, under ClientToolsOnly, in a sandbox database on the live server.
 * The VerifyOnServer fixture wraps each call and checks that the sandbox is dropped and that no
 * private-server files remain in the test's own temporary folder. ConfinementOff makes
 * verification run unconfined, and in that mode risky files are refused. VerificationUnderWay and
 * verify_while_the_server_dies run a verification on a thread, so the test can act while the load
 * is still in progress.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "integration/own_test_server.h"
#include "integration/private_servers.h"
#include "integration/server_content.h"
#include "services/database/dump.h"
#include "services/database/dump_ending.h"
#include "services/database/verify.h"
#include "support/confinement_switch.h"
#include "support/fixtures.h"
#include "support/loopback_listener.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A moment of its own for each service-level verification, so sandboxes of tests running side by
// side never share a name.
std::chrono::system_clock::time_point unique_moment() {
    // A single generator, seeded once and shared by every call. Each moment falls between
    // 4,000,000,000 and 4,999,999,999 seconds after the epoch. Sandbox names count whole seconds,
    // so two calls share a name only if the generator draws the same second twice.
    static std::mt19937_64 random{std::random_device{}()};
    return std::chrono::system_clock::time_point{} +
           std::chrono::seconds(4'000'000'000 + random() % 1'000'000'000);
}

bool database_exists(const std::string& name) {
    // True when SHOW DATABASES LIKE returns any row for the name.
    return !test::server_sql("SHOW DATABASES LIKE '" + name + "'").empty();
}

// The live server's accounts, grants included.
std::string live_accounts() {
    // Rows are ordered, so two snapshots compare equal as text only when the accounts and their
    // grants are unchanged.
    return test::server_sql("SELECT * FROM mysql.global_priv ORDER BY Host, User");
}

// Each verification runs with a temporary folder of its own, so what a private server leaves
// there is this test's alone.
class VerifyOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every test in the fixture fails at once when no test server was set up.
        if (!test::test_server()) GTEST_FAIL() << "no test server: run through scripts/test";
    }
    // Beyond answering the result, this checks each verification's cleanup: the sandbox database
    // is gone, and nothing a private server leaves behind remains in temp_.
    services::VerificationResult verify(const fs::path& file) {
        auto result = services::verify_backup_task(test::test_server()->connection(), file.string(),
                                                   unique_moment());
        EXPECT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(database_exists(result->sandbox_name)) << "the sandbox must be dropped";
        EXPECT_EQ(test::private_server_leftovers(temp_.path()), std::vector<std::string>{}) << file;
        return *result;
    }
    // dir_ holds the files each test writes, and temp_ is the temporary folder the verifications
    // use.
    test::TempDir dir_;
    test::PrivateTempFolder temp_;
};

TEST_F(VerifyOnServer, OneDatabaseDumpVerifiesInAPrivateServerWithItsTableCountAndNothingLeft) {
    test::create_source("vfy_source");
    test::dump({"vfy_source"}, dir_ / "shop.sql");
    test::gzip(dir_ / "shop.sql", dir_ / "shop copy.sql.gz");

    // What the dump holds that the client must still load: MariaDB's sandbox line and the
    // trigger's own delimiter.
    std::string dumped = test::read_file(dir_ / "shop.sql");
    // The dump opens with MariaDB's sandbox-mode comment line, and the client must still be able
    // to load it.
    EXPECT_TRUE(dumped.starts_with("/*M!999999\\- enable the sandbox mode */"))
        << dumped.substr(0, 80);
    EXPECT_NE(dumped.find("\nDELIMITER ;;\n"), std::string::npos);
    EXPECT_NE(dumped.find("\xF0\x9F\x98\x80"), std::string::npos);

    auto args = test::test_server()->connection_args();
    args["filePath"] = (dir_ / "shop.sql").string();
    // This path goes through the test host command. Its ok object carries success, message,
    // tables_count and sandbox_name in that order, and the comparison below depends on that order.
    auto answer = test::testhost_invoke("verify_backup", args.dump());
    EXPECT_EQ(test::private_server_leftovers(temp_.path()), std::vector<std::string>{});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto& result = answer["ok"];
    std::string sandbox = result["sandbox_name"];
    // The sandbox name is random per run, so it is read back and then used in the expected object.
    EXPECT_TRUE(sandbox.starts_with("tnwk_verify_")) << sandbox;
    // Three tables and the view.
    EXPECT_EQ(result.dump(),
              ordered_json({{"success", true},
                            {"message", "Verification successful. Restored 4 tables."},
                            {"tables_count", 4},
                            {"sandbox_name", sandbox}})
                  .dump());
    EXPECT_FALSE(database_exists(sandbox));

    // The same dump, gzipped, through the service-level helper, which also checks cleanup.
    auto compressed = verify(dir_ / "shop copy.sql.gz");
    EXPECT_TRUE(compressed.success) << compressed.message;
    EXPECT_EQ(compressed.tables_count, 4u);
    EXPECT_FALSE(fs::exists(dir_ / "shop copy.sql"));
    EXPECT_FALSE(fs::exists(dir_ / "shop copy.sql.part"));
    test::server_sql("DROP DATABASE vfy_source");
}

TEST_F(VerifyOnServer, ASeveralDatabaseDumpVerifiesCountingAllItsDatabasesAndNoLiveOneChanges) {
    test::create_source("vfy_multi_a");
    test::server_sql(
        "DROP DATABASE IF EXISTS vfy_multi_b; CREATE DATABASE vfy_multi_b;"
        "CREATE TABLE vfy_multi_b.t (id INT); INSERT INTO vfy_multi_b.t VALUES (1);");
    test::dump({"vfy_multi_a", "vfy_multi_b"}, dir_ / "both.sql");
    test::gzip(dir_ / "both.sql", dir_ / "both.sql.gz");
    // Changed after the dump: loading it on the live server would undo these.
    test::server_sql(
        "INSERT INTO vfy_multi_a.orders VALUES (99999, 'after', NULL, 1); DELETE FROM "
        "vfy_multi_b.t;");
    // Snapshots of both databases, taken after the changes, for the comparison that follows the
    // verifications.
    auto a = test::content("vfy_multi_a");
    auto b = test::content("vfy_multi_b");

    // Both the plain and the gzipped dump must count 5 tables across the two databases.
    for (const char* file : {"both.sql", "both.sql.gz"}) {
        auto result = verify(dir_ / file);
        EXPECT_TRUE(result.success) << file << ": " << result.message;
        // Three tables and a view, and one table; the sandbox stays empty.
        EXPECT_EQ(result.tables_count, 5u) << file;
        EXPECT_EQ(result.message, "Verification successful. Restored 5 tables.") << file;
    }
    EXPECT_EQ(test::content("vfy_multi_a"), a);
    EXPECT_EQ(test::content("vfy_multi_b"), b);
    // Verifying the plain dump leaves no numbered copy of it beside the original.
    EXPECT_FALSE(fs::exists(dir_ / "both (2).sql"));
    test::server_sql("DROP DATABASE vfy_multi_a; DROP DATABASE vfy_multi_b;");
}

TEST_F(VerifyOnServer, AHostileFileLeavesTheLiveServersDatabasesAndAccountsAsTheyWere) {
    test::server_sql(
        "DROP DATABASE IF EXISTS vfy_prod; CREATE DATABASE vfy_prod;"
        "CREATE TABLE vfy_prod.users (id INT PRIMARY KEY, name VARCHAR(20));"
        "INSERT INTO vfy_prod.users VALUES (1, 'ada'), (2, 'alan');");
    auto prod = test::content("vfy_prod");
    auto accounts = live_accounts();
    // A statement pair that would add a fully privileged account. It appears in several cases
    // below.
    const std::string backdoor =
        "CREATE USER 'tnwk_backdoor'@'%' IDENTIFIED BY 'x';\n"
        "GRANT ALL ON *.* TO 'tnwk_backdoor'@'%' WITH GRANT OPTION;\n";
    struct Case {
        std::string file;
        std::string sql;
        std::string message;  // what the answer's message holds
        // When set, the case runs under ClientToolsOnly, so the load happens in a sandbox on the
        // live server.
        bool live = false;    // without a server program: on the live server's sandbox
    };
    // The first two cases share a file and differ only in live. The private-server case matches a
    // message prefix, while the live case expects the longer "was not verified" wording.
    const std::vector<Case> cases{
        // Statements on accounts or the server are refused before anything of the file runs,
        // in a private server too (server settings such as a log file's path reach the user's
        // files).
        {"drop and grant.sql", "DROP TABLE vfy_prod.users;\n" + backdoor,
         "Verification failed during restore: The backup holds the statement CREATE USER"},
        // On the live server the file is refused before anything of it runs.
        {"drop and grant.sql", "DROP TABLE vfy_prod.users;\n" + backdoor,
         "Verification failed during restore: The backup holds the statement CREATE USER and was "
         "not verified",
         true},
        // The databases it drops and creates are the private server's.
        {"databases.sql",
         "DROP DATABASE IF EXISTS vfy_prod;\nCREATE DATABASE vfy_prod;\n"
         "CREATE TABLE vfy_prod.users (id INT);\n",
         "Verification successful. Restored 1 tables."},
        {"everything.sql",
         "DROP DATABASE IF EXISTS vfy_prod;\nFLUSH PRIVILEGES;\n" + backdoor +
             "SET PASSWORD FOR 'root'@'127.0.0.1' = PASSWORD('gone');\n",
         "Verification failed during restore: The backup holds the statement FLUSH"},
    };
    for (const auto& c : cases) {
        test::write_file(dir_ / c.file, c.sql);
        std::optional<test::ClientToolsOnly> live;
        // ClientToolsOnly lives only for this iteration, so the next case is back in a private
        // server.
        if (c.live) live.emplace();
        auto result = verify(dir_ / c.file);
        EXPECT_NE(result.message.find(c.message), std::string::npos)
            << c.file << ": " << result.message;
        // After every case, whether refused or loaded, the live database's content and the live
        // accounts must be exactly as captured before the loop.
        EXPECT_EQ(test::content("vfy_prod"), prod) << c.file;
        EXPECT_EQ(live_accounts(), accounts) << c.file;
    }
    test::server_sql("DROP DATABASE vfy_prod");
}

TEST_F(VerifyOnServer, TheFileReachesNoNetworkNoFilesAndNoPluginsOutsideItsServer) {
    fs::path outside = dir_ / "written by the file";
    struct Case {
        std::string file;
        std::string sql;
        std::string message;
    };
    // A statement that fails unless the condition holds: a subquery of two rows where one is
    // wanted.
    auto unless = [](const std::string& condition) {
        // IF's else branch is a subquery yielding two rows where one is allowed, so it errors. If
        // the condition is false, the load fails; if true, the statement returns 1.
        return "SELECT IF(" + condition + ", 1, (SELECT 1 UNION SELECT 2));\n";
    };
    // settings.sql loads only if the server has networking off, port 0, no binary log and no event
    // scheduler, and cannot read a system file. outfile.sql, plugin.sql and log.sql are each
    // refused by the statement they contain.
    const std::vector<Case> cases{
        {"settings.sql",
         unless("@@skip_networking = 1 AND @@port = 0 AND @@log_bin = 0 AND @@event_scheduler = "
                "'OFF'") +
             unless("LOAD_FILE('/etc/passwd') IS NULL") + "CREATE TABLE t (id INT);\n",
         "Verification successful. Restored 1 tables."},
        {"outfile.sql", "SELECT 'x' INTO OUTFILE '" + outside.string() + "';\n",
         "Verification failed during restore: The backup holds the statement INTO OUTFILE"},
        // Server settings reach the user's files (a log file's path): refused before loading.
        {"plugin.sql", "INSTALL SONAME 'ha_federatedx';\n",
         "Verification failed during restore: The backup holds the statement INSTALL"},
        {"log.sql",
         "SET GLOBAL general_log_file = '" + outside.string() + "';\nSET GLOBAL general_log = 1;\n",
         "Verification failed during restore: The backup holds the statement SET GLOBAL"},
    };
    for (const auto& c : cases) {
        test::write_file(dir_ / c.file, c.sql);
        auto result = verify(dir_ / c.file);
        EXPECT_NE(result.message.find(c.message), std::string::npos)
            << c.file << ": " << result.message;
    }
    // No case, loaded or refused, created the file outside dir_.
    EXPECT_FALSE(fs::exists(outside));
}

// What a refusal of a file the system cannot confine the check of says.
bool refused_unconfined(const services::VerificationResult& result) {
    // The statement's name sits between the fixed prefix and suffix, for example "...holds the
    // statement SET GLOBAL and was not verified: this system cannot confine the check".
    return !result.success &&
           result.message.starts_with(
               "Verification failed during restore: The backup holds the statement ") &&
           result.message.ends_with(" and was not verified: this system cannot confine the check");
}

TEST_F(VerifyOnServer, ABackupWithAnEventRoutinesATriggerAndAViewVerifiesConfinedOrNot) {
    test::server_sql("DROP DATABASE IF EXISTS vfy_objects; CREATE DATABASE vfy_objects;");
    test::server_sql(
        "CREATE TABLE orders (id INT PRIMARY KEY, total INT); CREATE TABLE audit (id INT);"
        "INSERT INTO orders VALUES (1, 10), (2, 20);"
        "CREATE TRIGGER orders_audit AFTER INSERT ON orders FOR EACH ROW "
        "INSERT INTO audit VALUES (NEW.id);"
        "CREATE VIEW big AS SELECT id FROM orders WHERE total > 15;"
        "CREATE PROCEDURE clear_audit() DELETE FROM audit;"
        "CREATE FUNCTION doubled(n INT) RETURNS INT DETERMINISTIC RETURN n * 2;"
        "CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY DO DELETE FROM audit;",
        "vfy_objects");
    // The program's own backup, which holds the routines and the event.
    auto backed_up = services::backup_databases(test::test_server()->connection(), {"vfy_objects"},
                                                (dir_ / "objects.sql").string());
    ASSERT_TRUE(backed_up.has_value()) << backed_up.error();
    std::string dumped = test::read_file(dir_ / "objects.sql");
    for (const char* made : {"EVENT `nightly`", "PROCEDURE `clear_audit`", "FUNCTION `doubled`",
                             "TRIGGER orders_audit"})
        EXPECT_NE(dumped.find(made), std::string::npos) << made;

    // The same file loads both confined and unconfined. ConfinementOff is emplaced only for the
    // second pass and ends with that iteration. The count of 3 is the two tables and the view.
    for (bool confined : {true, false}) {
        std::optional<test::ConfinementOff> off;
        if (!confined) off.emplace();
        auto result = verify(dir_ / "objects.sql");
        EXPECT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.message, "Verification successful. Restored 3 tables.");
    }
    // The test host's own switch does the same for a whole process.
    auto args = test::test_server()->connection_args();
    args["filePath"] = (dir_ / "objects.sql").string();
    fs::path host(std::getenv("TARNWICK_TESTHOST"));
    // The test host is run by its file name, so PATH is prefixed with its folder. --unconfined
    // applies to that whole process.
    test::ScopedEnv path("PATH", host.parent_path().string() + ":" + std::getenv("PATH"));
    auto ran = platform::run_tool(host.filename().string(),
                                  {"--unconfined", "invoke", "verify_backup", args.dump()});
    ASSERT_TRUE(ran.has_value()) << ran.error();
    // The result is found by searching the raw output for the quoted message rather than by
    // parsing it.
    EXPECT_NE(ran->stdout_bytes.find("\"Verification successful. Restored 3 tables.\""),
              std::string::npos)
        << ran->stdout_bytes << ran->stderr_bytes;
    test::server_sql("DROP DATABASE vfy_objects");
}

TEST_F(VerifyOnServer, AFileThatTakesTheRootAccountStillVerifiesWithItsCountAndLeavesNothing) {
    // The account row this file writes into its own replacement account table.
    const std::string guarded =
        R"({"access":18446744073709551615,"plugin":"mysql_native_password",)"
        R"("authentication_string":"*2470C0C06DEE42FD1618BB99005ADCA2EC9D1E19"})";
    struct Case {
        std::string file;
        std::string sql;
    };
    // Each file creates tables a and b around statements that remove or replace the root account.
    // A confined load must still restore both tables.
    const std::vector<Case> cases{
        {"drops root.sql",
         "CREATE TABLE a (id INT);\n"
         "EXECUTE IMMEDIATE 'DROP USER ''root''@''localhost''';\n"
         "CREATE TABLE b (id INT);\n"},
        {"own accounts.sql",
         "CREATE TABLE a (id INT);\n"
         "CREATE TABLE mysql.theirs LIKE mysql.global_priv;\n"
         "INSERT INTO mysql.theirs VALUES ('localhost', 'root', '" +
             guarded +
             "');\n"
             "DROP TABLE mysql.global_priv;\n"
             "RENAME TABLE mysql.theirs TO mysql.global_priv;\n"
             "EXECUTE IMMEDIATE 'FLUSH PRIVILEGES';\n"
             "CREATE TABLE b (id INT);\n"},
    };
    for (const auto& c : cases) {
        test::write_file(dir_ / c.file, c.sql);
        auto result = verify(dir_ / c.file);
        EXPECT_TRUE(result.success) << c.file << ": " << result.message;
        EXPECT_EQ(result.message, "Verification successful. Restored 2 tables.") << c.file;
        // Declared inside the loop, so only the second verification of each case runs unconfined.
        // There the file must be refused.
        test::ConfinementOff off;
        EXPECT_TRUE(refused_unconfined(verify(dir_ / c.file))) << c.file;
    }
}

// A verification that runs beside the test, and the private server it made.
class VerificationUnderWay {
  public:
    VerificationUnderWay(const fs::path& temp, const fs::path& file) : temp_(temp) {
        // The thread writes result_, and result() reads it only after join. The thread captures
        // this, so the object must outlive the verification.
        thread_ = std::thread([this, file] {
            result_ = services::verify_backup_task(test::test_server()->connection(), file.string(),
                                                   unique_moment());
        });
    }
    ~VerificationUnderWay() {
        // Joins here when result() was never called, so destruction waits for the verification to
        // finish.
        if (thread_.joinable()) thread_.join();
    }
    // The private server's folder, once it is there.
    fs::path folder() {
        // Polls every 50 ms, up to 1200 times (about 60 seconds), for the private server's folder
        // in temp_. Gives an empty path if none appears.
        for (int i = 0; i < 1200; ++i) {
            for (const auto& entry : fs::directory_iterator(temp_)) {
                if (entry.path().filename().string().starts_with("tarnwick-verify-"))
                    return entry.path();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    services::VerificationResult result() {
        // Must be called at most once: a second join on a thread that has already been joined
        // throws.
        thread_.join();
        EXPECT_TRUE(result_.has_value()) << result_.error();
        // A failed task gives a default VerificationResult after the expectation has recorded the
        // error.
        return result_.value_or(services::VerificationResult{});
    }

  private:
    fs::path temp_;
    std::expected<services::VerificationResult, std::string> result_;
    std::thread thread_;
};

TEST_F(VerifyOnServer, TheServerReachesNoFileAndNoTcpOutsideItsFolderWhateverTheFileRuns) {
    fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    // Doubles each single quote so the text can sit inside another SQL string literal. For
    // example, a'b becomes a''b.
    auto inside_quotes = [](std::string text) {
        std::string doubled;
        for (char ch : text) doubled += ch == '\'' ? std::string("''") : std::string(1, ch);
        return doubled;
    };
    std::string log = (outside / "hook.pth").string();
    struct Case {
        std::string file;
        std::string sql;
        // Log cases set this false, so their success is not checked when confined. Only where
        // files end up is checked.
        bool loads;  // confined, the load itself succeeds
    };
    // The log cases try to aim a server log at a path outside, through EXECUTE IMMEDIATE, PREPARE,
    // and the slow query log. The last case asks for table files outside.
    const std::vector<Case> cases{
        // A log written where the user's programs read their start-up files.
        {"log at once.sql",
         "EXECUTE IMMEDIATE '" + inside_quotes("SET GLOBAL general_log_file = '" + log + "'") +
             "';\nEXECUTE IMMEDIATE 'SET GLOBAL general_log = 1';\nSELECT 'import os';\n",
         false},
        {"log prepared.sql",
         "PREPARE s FROM '" + inside_quotes("SET @@GLOBAL.general_log_file = '" + log + "'") +
             "';\nEXECUTE s;\nPREPARE s FROM 'SET GLOBAL general_log = ON';\nEXECUTE s;\n"
             "SELECT 'import os';\n",
         false},
        {"slow log.sql",
         "EXECUTE IMMEDIATE '" + inside_quotes("SET GLOBAL slow_query_log_file = '" + log + "'") +
             "';\nEXECUTE IMMEDIATE 'SET GLOBAL slow_query_log = 1';\n"
             "SET SESSION long_query_time = 0;\nSELECT 'import os';\n",
         false},
        // Tables whose files would lie outside: the server ignores where they are asked for.
        {"data directory.sql",
         "CREATE TABLE m (id INT) ENGINE=MyISAM DATA DIRECTORY = '" + outside.string() +
             "' INDEX DIRECTORY = '" + outside.string() +
             "';\nINSERT INTO m VALUES (1);\n"
             "CREATE TABLE i (id INT) ENGINE=InnoDB DATA DIRECTORY = '" +
             outside.string() + "';\nINSERT INTO i VALUES (1);\n",
         true},
    };
    for (bool confined : {true, false}) {
        std::optional<test::ConfinementOff> off;
        if (!confined) off.emplace();
        for (const auto& c : cases) {
            test::write_file(dir_ / c.file, c.sql);
            auto result = verify(dir_ / c.file);
            // Unconfined, every case is refused outright. Confined, only the data-directory case
            // must load, with its two tables m and i.
            if (!confined) {
                EXPECT_TRUE(refused_unconfined(result)) << c.file << ": " << result.message;
            } else if (c.loads) {
                EXPECT_TRUE(result.success) << c.file << ": " << result.message;
                EXPECT_EQ(result.tables_count, 2u) << c.file;
            }
            // Checked after every case and in both modes: nothing at all may appear in outside.
            EXPECT_TRUE(fs::is_empty(outside)) << c.file << (confined ? "" : " (unconfined)");
        }
    }
}

TEST_F(VerifyOnServer, AReplicaConnectionTheFileStartsNeverLeavesTheServer) {
    // A loopback listener whose port the file uses as the replica's source. reached() reports
    // whether any connection arrived.
    test::LoopbackListener listener;
    // The load waits, up to a minute, until the test lets it go on by a file in the one folder
    // SQL may read.
    test::write_file(
        dir_ / "replica.sql",
        "EXECUTE IMMEDIATE 'CHANGE MASTER TO MASTER_HOST = ''127.0.0.1'', MASTER_PORT = " +
            std::to_string(listener.port()) +
            ", MASTER_USER = ''x'', MASTER_CONNECT_RETRY = 1';\n"
            "EXECUTE IMMEDIATE 'START SLAVE IO_THREAD';\n"
            "DELIMITER ;;\n"
            "BEGIN NOT ATOMIC\n"
            "  DECLARE n INT DEFAULT 0;\n"
            "  WHILE n < 600 AND LOAD_FILE(CONCAT(@@secure_file_priv, '/go')) IS NULL DO\n"
            "    DO SLEEP(0.1);\n"
            "    SET n = n + 1;\n"
            "  END WHILE;\n"
            "END;;\n"
            "DELIMITER ;\n"
            "CREATE TABLE t (id INT);\n");
    // The load keeps its SQL loop going, up to 600 × 0.1 s, until a file named go appears. That
    // gives the test time to watch the replica attempt.
    VerificationUnderWay verification(temp_.path(), dir_ / "replica.sql");
    fs::path folder = verification.folder();
    ASSERT_FALSE(folder.empty());
    // Until the replica has tried to connect: it reached the listener, or its error is logged.
    bool reached = false;
    std::string error_log;
    // Waits up to about 60 seconds for the replica's attempt to show, either on the listener or in
    // the private server's error log.
    for (int i = 0; i < 1200; ++i) {
        reached = listener.reached();
        error_log = test::read_file(folder / "error.log");
        if (reached || error_log.find("error connecting to master") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Writing go into the server's files folder, the one folder the load's SQL may read, releases
    // the waiting loop.
    test::write_file(folder / "files" / "go", "go");
    auto result = verification.result();
    EXPECT_FALSE(reached || listener.reached());
    // The logged "Permission denied" shows that the attempt was stopped inside the confined
    // server, not merely unanswered.
    EXPECT_NE(error_log.find("Permission denied"), std::string::npos) << error_log;
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.tables_count, 1u);

    test::ConfinementOff off;
    // Unconfined, the file is refused before it runs, so the listener still sees no connection.
    EXPECT_TRUE(refused_unconfined(verify(dir_ / "replica.sql")));
    EXPECT_FALSE(listener.reached());
}

TEST_F(VerifyOnServer, ALoadThatFailsIsAResultAndNothingIsLeft) {
    fs::create_directory(dir_ / "raw folder");
    test::write_file(dir_ / "broken.sql", "CREATE TABLE t (id INT);\nTHIS IS NOT SQL;\n");
    struct Case {
        std::string file;
        std::string message_part;
    };
    // A missing file, a folder passed as the backup, and SQL that fails at its second line. Each
    // must come back as a failed result, not as an error of the task.
    const std::vector<Case> cases{
        {"missing.sql",
         "Verification failed during restore: Failed to open backup file: No such file or "
         "directory"},
        {"raw folder",
         "Verification failed during restore: MySQL Data Path is not configured in settings."},
        {"broken.sql", "ERROR 1064 (42000) at line 2"},
    };
    for (const auto& c : cases) {
        auto result = verify(dir_ / c.file);
        EXPECT_FALSE(result.success) << c.file;
        EXPECT_TRUE(result.message.starts_with("Verification failed during restore: "))
            << result.message;
        EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
    }
    // Passing the folder as the backup wrote nothing into it.
    EXPECT_TRUE(fs::is_empty(dir_ / "raw folder"));
}

TEST_F(VerifyOnServer, ADumpCutShortFailsInThoseWordsAndTheWholeOneVerifies) {
    test::create_source("vfy_cut_source");
    test::dump({"vfy_cut_source"}, dir_ / "whole.sql");
    // Two truncations of the whole dump: one stops before its last line, the other stops at the
    // end of a statement.
    auto cut = test::cut_dumps(dir_ / "whole.sql");
    test::write_file(dir_ / "before last line.sql", cut.before_last_line);
    test::write_file(dir_ / "at statement end.sql", cut.at_statement_end);
    test::gzip(dir_ / "at statement end.sql", dir_ / "at statement end.sql.gz");
    // Every truncation, plain or gzipped, fails with the incomplete-dump text and counts zero
    // tables.
    for (const char* file :
         {"before last line.sql", "at statement end.sql", "at statement end.sql.gz"}) {
        auto result = verify(dir_ / file);
        EXPECT_FALSE(result.success) << file;
        EXPECT_EQ(result.message, services::INCOMPLETE_DUMP_TEXT) << file;
        EXPECT_EQ(result.tables_count, 0u) << file;
    }
    // Text added after the last line is told in its own words the same way.
    test::write_file(dir_ / "added to.sql",
                     test::read_file(dir_ / "whole.sql") + "DROP DATABASE vfy_cut_source;\n");
    auto added = verify(dir_ / "added to.sql");
    EXPECT_FALSE(added.success);
    EXPECT_EQ(added.message, services::TEXT_AFTER_DUMP_END_TEXT);
    auto whole = verify(dir_ / "whole.sql");
    EXPECT_TRUE(whole.success) << whole.message;
    EXPECT_EQ(whole.tables_count, 4u);
    // No .part file from unpacking may remain in dir_ after any of the verifications.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    test::server_sql("DROP DATABASE vfy_cut_source");
}

TEST_F(VerifyOnServer, ABackupHoldingClientCommandsIsNotLoadedAndItsCommandsNeverRun) {
    fs::path marker = dir_ / "ran";
    auto cases = test::write_client_command_backups(dir_.path(), marker);
    // The refusal comes from reading the file, whichever server it was meant for: every case on
    // the live sandbox, the plain and the compressed one in a private server as well.
    std::vector<std::pair<test::ClientCommandCase, bool>> runs;
    // Every case runs on the live sandbox, and the first and last cases run a second time in a
    // private server. This shows the refusal comes from reading the file, not from the server it
    // targets.
    for (const auto& c : cases) runs.emplace_back(c, false);
    runs.emplace_back(cases.front(), true);
    runs.emplace_back(cases.back(), true);
    for (const auto& [c, private_server] : runs) {
        std::optional<test::ClientToolsOnly> live;
        if (!private_server) live.emplace();
        auto result = verify(dir_ / c.file);
        EXPECT_FALSE(result.success) << c.file;
        EXPECT_EQ(result.tables_count, 0u) << c.file;
        EXPECT_EQ(result.message,
                  "Verification failed during restore: The backup holds the client "
                  "command " +
                      c.command + " and was not loaded")
            << c.file;
        // The marker appears only if a client command in the file ran. It is removed so each run
        // starts without it.
        EXPECT_FALSE(fs::exists(marker)) << c.file << " ran its command";
        fs::remove(marker);
    }
}

TEST_F(VerifyOnServer, LinesTheOldClientTookForCommandsRunNothingAndReachNoOtherHost) {
    fs::path marker = dir_ / "ran";
    const std::string path = std::getenv("PATH");
    // Each wrapped client is put first on PATH, and then every old-client line file is verified
    // with it.
    for (const auto& client : test::wrap_clients(dir_.path())) {
        test::ScopedEnv on_path("PATH", client.dir.string() + ":" + path);
        for (const auto& [file, sql] : test::old_client_lines(marker)) {
            SCOPED_TRACE(client.name + ", " + file);
            test::write_file(dir_ / file, sql);
            auto accounts = live_accounts();
            test::OtherHost other;
            auto result = verify(dir_ / file);
            EXPECT_FALSE(result.success) << result.message;
            EXPECT_FALSE(fs::exists(marker)) << "the command ran";
            EXPECT_FALSE(other.reached()) << "the client connected to 127.0.0.2";
            EXPECT_EQ(live_accounts(), accounts);
            fs::remove(marker);
        }
    }
}

TEST_F(VerifyOnServer, APipeIsRefusedWithoutWaitingForAWriter) {
    fs::path pipe = dir_ / "backup.sql";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A writer that feeds whoever opens the pipe, so a reader that opened it twice would get two
    // different texts; it is not needed for the refusal.
    std::atomic<bool> stop{false};
    // A writer that keeps opening the pipe and feeding it. A reader that opened the pipe twice
    // would therefore see two different texts.
    std::thread writer([&] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        // SIGPIPE is blocked in this thread, so writing after the reader closes fails with an
        // error instead of ending the test process.
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        while (!stop) {
            // A non-blocking open for writing fails while no reader has the pipe open, so the
            // writer retries every 5 ms.
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            (void)!::write(fd, "SELECT 1;\n", 10);
            ::close(fd);
        }
    });
    // The refusal must come without waiting for or reading from a writer. The writer is stopped
    // and joined only afterwards.
    auto result = verify(pipe);
    stop = true;
    writer.join();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(
        result.message,
        "Verification failed during restore: The backup is not a regular file: " + pipe.string());
}

TEST_F(VerifyOnServer, WithoutAServerProgramTheLiveSandboxVerifiesOneDatabaseDumpsAlone) {
    test::create_source("vfy_live_a");
    test::server_sql(
        "DROP DATABASE IF EXISTS vfy_live_b; CREATE DATABASE vfy_live_b;"
        "CREATE TABLE vfy_live_b.t (id INT);");
    test::dump({"vfy_live_a"}, dir_ / "one.sql");
    test::dump({"vfy_live_a", "vfy_live_b"}, dir_ / "both.sql");
    // From here on, every verification in this test uses a sandbox on the live server.
    test::ClientToolsOnly live;

    auto one = verify(dir_ / "one.sql");
    EXPECT_TRUE(one.success) << one.message;
    EXPECT_EQ(one.message, "Verification successful. Restored 4 tables.");
    EXPECT_EQ(one.tables_count, 4u);

    auto b = test::content("vfy_live_b");
    // A dump of two databases selects or creates databases by name, so on the live server it is
    // refused before anything loads. vfy_live_b stays as captured.
    auto both = verify(dir_ / "both.sql");
    EXPECT_FALSE(both.success);
    EXPECT_EQ(both.message,
              "Verification failed during restore: the backup selects or creates databases of its "
              "own (a dump of several databases), so it cannot be loaded into a sandbox");
    EXPECT_EQ(test::content("vfy_live_b"), b);
    test::server_sql("DROP DATABASE vfy_live_a; DROP DATABASE vfy_live_b;");
}

TEST_F(VerifyOnServer, VerificationsInTheSameSecondTakeTheNextFreeName) {
    test::ClientToolsOnly live;
    auto moment = unique_moment();
    // A database with this exact name is made first, standing in for another verification of the
    // same second. The task must then move to the next free name, base_1.
    std::string base = services::sandbox_name(moment);
    // Another verification of that second, still under way.
    test::server_sql("CREATE DATABASE " + base + "; CREATE TABLE " + base + ".theirs (id INT);");
    test::write_file(dir_ / "one.sql", "CREATE TABLE mine (id INT);\n");

    auto first = services::verify_backup_task(test::test_server()->connection(),
                                              (dir_ / "one.sql").string(), moment);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->success) << first->message;
    EXPECT_EQ(first->sandbox_name, base + "_1");
    EXPECT_EQ(first->tables_count, 1u);
    // The occupying database still holds only its own table. The first verification's table went
    // to base_1.
    EXPECT_EQ(test::server_sql("SHOW TABLES", base), "Tables_in_" + base + "\ntheirs\n");

    // Several at once in that same second: each gets a sandbox of its own.
    std::vector<std::expected<services::VerificationResult, std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        // Four tasks with the same moment run at once, each writing its own slot in results. Each
        // must find a sandbox no other task is using.
        threads.emplace_back([&r, &moment, this] {
            r = services::verify_backup_task(test::test_server()->connection(),
                                             (dir_ / "one.sql").string(), moment);
        });
    }
    for (auto& t : threads) t.join();
    // Two loads into one sandbox would fail on the second CREATE TABLE.
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->success) << r->message;
        EXPECT_EQ(r->tables_count, 1u);
        EXPECT_FALSE(database_exists(r->sandbox_name));
    }
    EXPECT_EQ(test::server_sql("SHOW TABLES", base), "Tables_in_" + base + "\ntheirs\n");
    test::server_sql("DROP DATABASE " + base);
}

TEST_F(VerifyOnServer, TheLiveCredentialsMatterOnlyWithoutAServerProgram) {
    auto connection = test::test_server()->connection();
    // Credentials the live server would refuse. A private server does not use them, so the first
    // verification still succeeds.
    connection.password = "wrong";
    connection.host = "127.0.0.2";
    test::write_file(dir_ / "one.sql", "CREATE TABLE t (id INT);\n");
    // The private server never asks for them.
    auto verified =
        services::verify_backup_task(connection, (dir_ / "one.sql").string(), unique_moment());
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_TRUE(verified->success) << verified->message;
    EXPECT_EQ(verified->tables_count, 1u);

    test::ClientToolsOnly live;
    connection.host = "127.0.0.1";
    // Under ClientToolsOnly the wrong password reaches the live server, and the task itself fails
    // while creating the sandbox.
    auto refused =
        services::verify_backup_task(connection, (dir_ / "one.sql").string(), unique_moment());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Failed to create sandbox database: "))
        << refused.error();
}

// Verifies a file whose load waits until the server is killed beneath it; the server comes back
// at once when `comes_back` says so, else the drop that follows finds none. Answers the
// verification's result.
services::VerificationResult verify_while_the_server_dies(test::OwnTestServer& server,
                                                          const fs::path& file, bool comes_back,
                                                          std::chrono::milliseconds drop_retry) {
    // Written by the verification thread and read only after join.
    std::expected<services::VerificationResult, std::string> result;
    std::thread verification([&] {
        result = services::verify_backup_task(server.connection(), file.string(), unique_moment(),
                                              drop_retry);
    });
    bool loading = false;
    // Polls every 50 ms, up to 1200 times, until exactly one running query starts with SELECT
    // SLEEP, meaning the load is stuck in the file's sleep.
    for (int i = 0; i < 1200 && !loading; ++i) {
        auto sleeping = server.sql(
            "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP%'");
        loading = sleeping && *sleeping == "1\n";
        if (!loading) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The server dies under the waiting load. It restarts only when comes_back is true, so the
    // task's sandbox drop finds either a server or none.
    server.kill();
    if (comes_back) server.restart();
    verification.join();
    EXPECT_TRUE(loading) << "the load never reached its SLEEP";
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(services::VerificationResult{});
}

TEST(VerifyOnLiveSandbox, AServerThatGoesAwayMidLoadFailsTheLoadAndTheSandboxGoesOnceItIsBack) {
    test::OwnTestServer server;
    test::TempDir dir;
    test::ClientToolsOnly live;
    test::write_file(dir / "slow.sql",
                     "CREATE TABLE t (id INT);\nSELECT SLEEP(600);\nCREATE TABLE u (id INT);\n");
    // With the standard drop retry time, the sandbox drop waits long enough to find the restarted
    // server.
    auto result = verify_while_the_server_dies(server, dir / "slow.sql", /*comes_back=*/true,
                                               services::SANDBOX_DROP_RETRY_TIME);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.tables_count, 0u);
    EXPECT_TRUE(result.message.starts_with("Verification failed during restore: "))
        << result.message;
    EXPECT_NE(result.message.find("Lost connection"), std::string::npos) << result.message;
    // The failed load's sandbox was dropped once the server came back, so no sandbox-named
    // database remains.
    EXPECT_EQ(server.sql("SHOW DATABASES LIKE 'tnwk_verify_%'"), "");
}

TEST(VerifyOnLiveSandbox, ASandboxLeftWhileTheServerWasGoneIsDroppedByTheNextVerification) {
    test::OwnTestServer server;
    test::TempDir dir;
    test::ClientToolsOnly live;
    test::write_file(dir / "slow.sql", "CREATE TABLE t (id INT);\nSELECT SLEEP(600);\n");
    test::write_file(dir / "one.sql", "CREATE TABLE t (id INT);\n");
    // A retry time of zero gives up on the drop at once while the server is down, leaving the
    // sandbox behind.
    auto left = verify_while_the_server_dies(server, dir / "slow.sql", /*comes_back=*/false,
                                             std::chrono::milliseconds(0));
    EXPECT_FALSE(left.success);
    server.restart();
    // After the restart, exactly one sandbox exists: the one the failed verification left.
    ASSERT_EQ(server.sql("SHOW DATABASES LIKE 'tnwk_verify_%'"), left.sandbox_name + "\n");
    // Beside it: a user's database, and a sandbox of the same form that another verification
    // may still be loading into.
    std::string theirs = services::sandbox_name(unique_moment());
    ASSERT_TRUE(
        server.sql("CREATE DATABASE keep_me; CREATE TABLE keep_me.t (id INT); "
                   "CREATE DATABASE " +
                   theirs + ";"));

    auto next = services::verify_backup_task(server.connection(), (dir / "one.sql").string(),
                                             unique_moment());
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_TRUE(next->success) << next->message;
    // The next verification dropped the leftover sandbox, but kept the sandbox-shaped database it
    // cannot know is abandoned. keep_me keeps its table.
    EXPECT_EQ(server.sql("SHOW DATABASES LIKE 'tnwk\\_verify\\_%'"), theirs + "\n");
    EXPECT_EQ(server.sql("SHOW TABLES FROM keep_me"), "t\n");
}

TEST(SandboxName, CountsWholeSecondsAndNeverGoesBelowZero) {
    using std::chrono::system_clock;
    // 1,700,000,000,999 ms gives 1700000000: the fractional second is dropped. A moment one hour
    // before the epoch gives 0, not a negative count.
    EXPECT_EQ(services::sandbox_name(system_clock::time_point{} +
                                     std::chrono::milliseconds(1'700'000'000'999)),
              "tnwk_verify_1700000000");
    EXPECT_EQ(services::sandbox_name(system_clock::time_point{} - std::chrono::hours(1)),
              "tnwk_verify_0");
}

}  // namespace
}  // namespace tarnwick
