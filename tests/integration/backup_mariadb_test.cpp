#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "platform/file_handle.h"
#include "services/database/mysql_client.h"
#include "services/database/restore.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;
using Args = std::vector<std::string>;

// Tables with values that a dump must carry exactly: quotes, backslashes, line breaks, NULL,
// non-ASCII text and binary data.
std::string fill_database_sql(const std::string& db) {
    return "DROP DATABASE IF EXISTS `" + db + "`; CREATE DATABASE `" + db + "`; USE `" + db +
           "`;"
           "CREATE TABLE orders (id INT PRIMARY KEY, note TEXT, price DECIMAL(10,2), raw BLOB);"
           "INSERT INTO orders VALUES (1, 'it''s \"quoted\" \\\\ back', 9.99, NULL),"
           "(2, 'line\\nbreak\\ttab', NULL, X'00FF0A0D'), (3, 'caf\xC3\xA9 \xE2\x82\xAC', 0.01, "
           "'');"
           "CREATE TABLE items (id INT PRIMARY KEY, order_id INT);"
           "INSERT INTO items SELECT seq, seq % 3 + 1 FROM seq_1_to_500;";
}

class BackupOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = test::test_server();
        if (!server_) GTEST_FAIL() << "no test server: run through scripts/test";
        std::filesystem::create_directory(dir_ / "bin");
        // Every dump goes through a recording tool, so its arguments can be checked.
        test::write_script(dir_ / "bin" / "mysqldump", "printf '%s\\n' \"$@\" >> '" +
                                                           (dir_ / "args.log").string() +
                                                           "'\nexec /usr/bin/mysqldump \"$@\"\n");
    }

    ordered_json backup(const ordered_json& databases, const std::string& dest,
                        ordered_json args = nullptr) {
        if (args.is_null()) args = server_->connection_args();
        args["databases"] = databases;
        args["destPath"] = dest;
        return test::testhost_invoke("run_backup", args.dump(), (dir_ / "bin").string());
    }

    // The arguments of the dump runs so far, one per line.
    Args logged_args() const {
        Args lines;
        std::istringstream log(test::read_file(dir_ / "args.log"));
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    Args leading_args() const {
        return {"-h", server_->host, "-P", std::to_string(server_->port), "-u", server_->user};
    }

    // Loads an SQL file with the client, into `database` or, without one, as the file says.
    void load(const std::filesystem::path& file, const std::string& database = "") {
        Args args;
        if (!database.empty()) args = {"-D", database};
        auto input = platform::FileHandle::open_for_reading(file);
        ASSERT_TRUE(input.has_value());
        auto loaded = services::run_mysql_tool("mysql", server_->connection(), args, &*input);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
    }

    // Row counts and checksums of the tables that fill_database_sql makes.
    std::string fingerprint(const std::string& db) {
        return test::server_sql(
            "SELECT COUNT(*) FROM orders; SELECT COUNT(*) FROM items; CHECKSUM TABLE orders, "
            "items;",
            db);
    }

    const test::TestServer* server_ = nullptr;
    test::TempDir dir_;
};

// CHECKSUM TABLE names the database in its rows; compare the numbers only.
std::string without_names(std::string text, const std::string& db) {
    for (auto at = text.find(db + "."); at != std::string::npos; at = text.find(db + "."))
        text.erase(at, db.size() + 1);
    return text;
}

TEST_F(BackupOnServer, OneDatabaseDumpsWithoutSelectingItAndRestoresTheSameRows) {
    test::PrivateTempFolder temp;
    test::server_sql(fill_database_sql("bkp_one") +
                     "DROP DATABASE IF EXISTS bkp_one_copy; CREATE DATABASE bkp_one_copy;");
    std::filesystem::create_directory(dir_ / "my backups");
    const auto dest = (dir_ / "my backups" / "bkp one_2024.sql").string();

    auto answer = backup({"bkp_one"}, dest);
    EXPECT_EQ(answer, ordered_json({{"ok", "Backup of bkp_one completed successfully."}}));

    Args expected{"--defaults-extra-file="};
    for (const auto& arg : leading_args()) expected.push_back(arg);
    // Its tables are InnoDB: read from a snapshot, never locked.
    for (const auto& arg :
         Args{"--single-transaction", "--routines", "--events", "--triggers", "--", "bkp_one"})
        expected.push_back(arg);
    auto logged = logged_args();
    ASSERT_EQ(logged.size(), expected.size());
    EXPECT_TRUE(logged[0].starts_with(expected[0])) << logged[0];
    EXPECT_EQ(Args(logged.begin() + 1, logged.end()), Args(expected.begin() + 1, expected.end()));
    EXPECT_EQ(test::read_file(dir_ / "args.log").find(server_->password), std::string::npos);
    EXPECT_EQ(test::count_option_files(), 0u);

    auto dump = test::read_file(dest);
    EXPECT_NE(dump.find("-- MariaDB dump"), std::string::npos);
    EXPECT_NE(dump.find("INSERT INTO `orders`"), std::string::npos);
    EXPECT_EQ(dump.find("CREATE DATABASE"), std::string::npos);
    EXPECT_EQ(dump.find("\nUSE "), std::string::npos);

    load(dest, "bkp_one_copy");
    EXPECT_EQ(without_names(fingerprint("bkp_one_copy"), "bkp_one_copy"),
              without_names(fingerprint("bkp_one"), "bkp_one"));
    test::server_sql("DROP DATABASE bkp_one; DROP DATABASE bkp_one_copy;");
}

TEST_F(BackupOnServer, ThreeDatabasesDumpInTheOrderGivenAndComeBackWhereTheyWere) {
    const Args names{"bkp_three_c", "bkp three a", "bkp_three_b"};
    std::map<std::string, std::string> before;
    for (const auto& name : names) {
        test::server_sql(fill_database_sql(name));
        before[name] = fingerprint(name);
    }
    const auto dest = (dir_ / "all.sql").string();

    auto answer = backup(names, dest);
    EXPECT_EQ(answer, ordered_json({{"ok", "Backup of 3 databases completed successfully."}}));
    // Right after the seven connection arguments.
    auto logged = logged_args();
    ASSERT_GE(logged.size(), 7u);
    EXPECT_EQ(Args(logged.begin() + 7, logged.end()),
              (Args{"--databases", "--single-transaction", "--routines", "--events", "--triggers",
                    "--", names[0], names[1], names[2]}));

    auto dump = test::read_file(dest);
    std::size_t previous = 0;
    for (const auto& name : names) {
        auto at = dump.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + name + "`");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, previous);
        previous = at;
    }

    for (const auto& name : names) test::server_sql("DROP DATABASE `" + name + "`;");
    load(dest);
    for (const auto& name : names) {
        EXPECT_EQ(fingerprint(name), before[name]) << name;
        test::server_sql("DROP DATABASE `" + name + "`;");
    }
}

// A name that looks like an option is still a database name, alone or among others.
TEST_F(BackupOnServer, DatabaseNamedHelpIsDumpedNotAnsweredWithHelp) {
    test::server_sql(
        "CREATE DATABASE IF NOT EXISTS `--help`; DROP TABLE IF EXISTS `--help`.bkp_help_probe;"
        "CREATE TABLE `--help`.bkp_help_probe (id INT PRIMARY KEY, word VARCHAR(20));"
        "INSERT INTO `--help`.bkp_help_probe VALUES (1, 'first'), (2, 'second');"
        "DROP DATABASE IF EXISTS bkp_help_other; CREATE DATABASE bkp_help_other;");
    struct Case {
        Args databases;
        std::string answer;
        std::string create_database;  // expected in the file, or empty for none
    };
    const std::vector<Case> cases{
        {{"--help"}, "Backup of --help completed successfully.", ""},
        {{"--help", "bkp_help_other"},
         "Backup of 2 databases completed successfully.",
         "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `--help`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.databases.size());
        const auto dest = (dir_ / "help.sql").string();
        EXPECT_EQ(backup(c.databases, dest), ordered_json({{"ok", c.answer}}));
        auto dump = test::read_file(dest);
        EXPECT_NE(dump.find("CREATE TABLE `bkp_help_probe`"), std::string::npos);
        EXPECT_NE(dump.find("INSERT INTO `bkp_help_probe` VALUES\n(1,'first'),\n(2,'second');"),
                  std::string::npos);
        EXPECT_EQ(dump.find("Usage:"), std::string::npos);
        if (c.create_database.empty()) {
            EXPECT_EQ(dump.find("CREATE DATABASE"), std::string::npos);
        } else {
            EXPECT_NE(dump.find(c.create_database), std::string::npos);
        }
    }

    // And restored: the load run takes the name after "--" as well. Done here rather than in the
    // restore tests so that no two tests use this shared name at once.
    const auto dest = (dir_ / "help_only.sql").string();
    ASSERT_EQ(backup({"--help"}, dest),
              ordered_json({{"ok", "Backup of --help completed successfully."}}));
    test::server_sql("DROP TABLE `--help`.bkp_help_probe;");
    ordered_json restore_args = server_->connection_args();
    restore_args["dbName"] = "--help";
    restore_args["filePath"] = dest;
    restore_args["mysqlDataPath"] = "";
    EXPECT_EQ(test::testhost_invoke("run_restore", restore_args.dump()),
              ordered_json({{"ok", "Restore of --help completed successfully."}}));
    EXPECT_EQ(test::server_sql("SELECT id, word FROM bkp_help_probe ORDER BY id", "--help"),
              "id\tword\n1\tfirst\n2\tsecond\n");
    test::server_sql("DROP TABLE `--help`.bkp_help_probe; DROP DATABASE bkp_help_other;");
}

// A restore of a backup brings back the database's code as well as its rows, and the file is
// the user's alone whatever the umask.
TEST_F(BackupOnServer, ProceduresFunctionsEventsAndTriggersComeBackThroughARestore) {
    test::server_sql(
        fill_database_sql("bkp_code") +
        "CREATE PROCEDURE add_item(IN n INT) INSERT INTO items VALUES (n, 1);"
        "CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
        "CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY DO DELETE FROM items WHERE id < 0;"
        "CREATE TRIGGER items_guard BEFORE INSERT ON items FOR EACH ROW SET NEW.order_id = "
        "twice(NEW.order_id);"
        "DROP DATABASE IF EXISTS bkp_code_copy;");
    const auto dest = (dir_ / "code.sql").string();
    mode_t saved = ::umask(0);
    auto answer = backup({"bkp_code"}, dest);
    ::umask(saved);
    ASSERT_EQ(answer, ordered_json({{"ok", "Backup of bkp_code completed successfully."}}));
    struct stat info {};
    ASSERT_EQ(::stat(dest.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    auto restored = services::restore_database(server_->connection(), "bkp_code_copy", dest, "");
    ASSERT_TRUE(restored.has_value()) << restored.error();
    auto objects = [](const std::string& db) {
        return test::server_sql(
            "SELECT routine_type, routine_name FROM information_schema.routines WHERE "
            "routine_schema = '" +
            db +
            "' ORDER BY 2;"
            "SELECT event_name FROM information_schema.events WHERE event_schema = '" +
            db +
            "';"
            "SELECT trigger_name FROM information_schema.triggers WHERE trigger_schema = '" +
            db + "';");
    };
    EXPECT_EQ(objects("bkp_code_copy"), objects("bkp_code"));
    EXPECT_NE(objects("bkp_code_copy").find("add_item"), std::string::npos);
    EXPECT_NE(objects("bkp_code_copy").find("nightly"), std::string::npos);
    // The restored procedure, function and trigger work together in the copy.
    test::server_sql("CALL add_item(900);", "bkp_code_copy");
    EXPECT_EQ(test::server_sql("SELECT order_id FROM items WHERE id = 900;", "bkp_code_copy"),
              "order_id\n2\n");
    test::server_sql("DROP DATABASE bkp_code; DROP DATABASE bkp_code_copy;");
}

// In a folder where others may write, what stands at the name the dump once wrote under (a link
// to a file of the user's, a hard link to it, another user's open file) is never written through:
// the backup is a new file of the user's alone, and the file of the user's keeps its content and
// mode. Tests run as root: "another user" is a file given to nobody.
TEST_F(BackupOnServer, NothingThatStandsAtAPartialNameIsWrittenThrough) {
    namespace fs = std::filesystem;
    test::server_sql(
        "DROP DATABASE IF EXISTS bkp_links; CREATE DATABASE bkp_links;"
        "CREATE TABLE bkp_links.t (id INT); INSERT INTO bkp_links.t VALUES (7);");
    const auto shared = dir_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const auto precious = dir_ / "precious";
    const auto planted = shared / "bkp_links.sql.part";
    const auto dest = shared / "bkp_links.sql";
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases{
        {"a symbolic link", [&] { fs::create_symlink(precious, planted); }},
        {"a hard link", [&] { fs::create_hard_link(precious, planted); }},
        {"another user's file open to all",
         [&] {
             test::write_file(planted, "theirs");
             ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(planted);
        fs::remove(dest);
        test::write_file(precious, "mine");
        ASSERT_EQ(::chmod(precious.c_str(), 0644), 0);
        c.plant();
        struct stat planted_before {};
        ASSERT_EQ(::lstat(planted.c_str(), &planted_before), 0);

        EXPECT_EQ(backup({"bkp_links"}, dest.string()),
                  ordered_json({{"ok", "Backup of bkp_links completed successfully."}}));
        EXPECT_EQ(test::read_file(precious), "mine");
        struct stat info {};
        ASSERT_EQ(::stat(precious.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        struct stat planted_after {};
        ASSERT_EQ(::lstat(planted.c_str(), &planted_after), 0);
        EXPECT_EQ(planted_after.st_ino, planted_before.st_ino);
        EXPECT_EQ(planted_after.st_uid, planted_before.st_uid);
        EXPECT_EQ(planted_after.st_mode, planted_before.st_mode);
        if (c.name.starts_with("another")) EXPECT_EQ(test::read_file(planted), "theirs");

        ASSERT_EQ(::lstat(dest.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_NE(info.st_ino, planted_before.st_ino);
        EXPECT_NE(test::read_file(dest).find("INSERT INTO `t` VALUES"), std::string::npos);
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(shared)) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 2u);  // the backup and what was planted
    }
    test::server_sql("DROP DATABASE bkp_links;");
}

TEST_F(BackupOnServer, FailuresAnswerTheToolsOwnTextOrTheBadArgument) {
    test::PrivateTempFolder temp;
    test::server_sql(
        "DROP DATABASE IF EXISTS bkp_fail; CREATE DATABASE bkp_fail; CREATE TABLE bkp_fail.t (id "
        "INT);");
    auto wrong_password = server_->connection_args();
    wrong_password["password"] = "not the password";
    auto bad_port = server_->connection_args();
    bad_port["port"] = "3306";
    struct Case {
        std::string name;
        ordered_json databases;
        std::string dest;
        ordered_json args;
        std::string error;  // a part of the answer's error text
        bool runs;
    };
    const std::vector<Case> cases{
        {"unknown database",
         {"bkp_no_such_db"},
         "x.sql",
         nullptr,
         "mysqldump: Got error: 1049: \"Unknown database 'bkp_no_such_db'\"",
         true},
        {"result folder missing",
         {"bkp_fail"},
         "missing/x.sql",
         nullptr,
         "Could not create the backup file " + (dir_ / "missing/x.sql").string() +
             ": No such file or directory (os error 2)",
         false},
        {"wrong password",
         {"bkp_fail"},
         "x.sql",
         wrong_password,
         "mysqldump: Got error: 1045: \"Access denied for user 'root'",
         true},
        {"names not a list", "bkp_fail", "x.sql", nullptr,
         "invalid args `databases` for command `run_backup`: invalid type: string \"bkp_fail\", "
         "expected a sequence",
         false},
        {"port as text",
         {"bkp_fail"},
         "x.sql",
         bad_port,
         "invalid args `port` for command `run_backup`: ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "args.log");
        auto answer = backup(c.databases, (dir_ / c.dest).string(), c.args);
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos)
            << answer.dump();
        EXPECT_EQ(std::filesystem::exists(dir_ / "args.log"), c.runs);
    }

    ordered_json args = server_->connection_args();
    args["databases"] = {"bkp_fail"};
    auto missing = test::testhost_invoke("run_backup", args.dump());
    EXPECT_EQ(missing,
              ordered_json({{"error",
                             "invalid args `destPath` for command `run_backup`: command run_backup "
                             "missing required key destPath"}}));

    // No dump tool on the search path: the start error.
    test::TempDir empty;
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", empty.path().c_str(), 1);
    args["destPath"] = (dir_ / "x.sql").string();
    auto not_found = test::testhost_invoke("run_backup", args.dump());
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(not_found, ordered_json({{"error", "No such file or directory (os error 2)"}}));

    EXPECT_EQ(test::count_option_files(), 0u);
    test::server_sql("DROP DATABASE bkp_fail;");
}

// The dump writes into a pipe that the test stops reading, so it is held in the middle of a big
// table; then its connection is killed from another session.
TEST_F(BackupOnServer, ConnectionKilledMidDumpAnswersTheToolsErrorNeverSuccess) {
    test::PrivateTempFolder temp;
    test::server_sql(
        "DROP DATABASE IF EXISTS bkp_killed; CREATE DATABASE bkp_killed;"
        "CREATE TABLE bkp_killed.big (id INT PRIMARY KEY, v VARCHAR(1000));");
    // 40 MB: far more than the socket and pipe buffers hold between the server and the test.
    test::server_sql("INSERT INTO big SELECT seq, REPEAT('x', 1000) FROM seq_1_to_40000;",
                     "bkp_killed");
    // The tool's output passes through a pipe the test reads, on its way into the file the
    // program opened for it.
    const auto fifo = dir_ / "dump.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::write_file(
        dir_ / "bin" / "mysqldump",
        "#!/bin/bash\nset -o pipefail\n/usr/bin/mysqldump \"$@\" | tee '" + fifo.string() + "'\n");
    std::filesystem::permissions(dir_ / "bin" / "mysqldump", std::filesystem::perms::owner_all);
    // Opened before the tool opens its end, so the tool never waits for a reader.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    auto answer = std::async(std::launch::async,
                             [&] { return backup({"bkp_killed"}, (dir_ / "dump.sql").string()); });
    auto done = [&] {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buffer[65536];
    std::size_t total = 0;
    bool writer_seen = false;
    // Read until rows are flowing, then read no more.
    while (total < (1u << 20) && std::chrono::steady_clock::now() < give_up) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
            writer_seen = true;
        } else if (writer_seen || done()) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no writer yet
        }
    }
    ASSERT_GE(total, 1u << 20);

    std::string id;
    while (id.empty() && std::chrono::steady_clock::now() < give_up) {
        id = test::server_sql(
            "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = 'bkp_killed' AND "
            "INFO LIKE 'SELECT /*!40001 SQL_NO_CACHE */%';");
        id = id.substr(std::min(id.size(), id.find('\n') + 1));
        while (!id.empty() && id.back() == '\n') id.pop_back();
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(id.empty());
    test::server_sql("KILL " + id + ";");
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);

    auto result = answer.get();
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_NE(result["error"].get<std::string>().find("Lost connection to server during query"),
              std::string::npos)
        << result.dump();
    // Nothing of the cut dump is left, least of all under the backup's name.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dump.sql"));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    EXPECT_EQ(test::count_option_files(), 0u);
    test::server_sql("DROP DATABASE bkp_killed;");
}

}  // namespace
}  // namespace tarnwick
