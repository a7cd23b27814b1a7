// Scheduled backups against the test server: one pass from a fixed clock over a store made with
// the pages' statements, dumped by the real tool and compressed by the engine.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "services/password_protection.h"
#include "services/scheduler/pass.h"
#include "support/fixtures.h"
#include "support/scheduler_store.h"
#include "support/scoped_env.h"
#include "unit/services/scheduler/scheduler_double.h"
#include "unit/shell_double.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using test::SqlRow;

// Printed if protect_password returns the clear password unchanged; the store must then hold a
// different, protected form.
constexpr const char* HARD_PASSWORD_NOTE = "the server's root password has spaces, quotes and #";

// Each test gets a store that points at the test server and uses compression. It also gets a fixed
// clock, the Berlin zone, a fake sleeper and the real dump and compress engines. Schedules are
// added as daily runs at 02:00.
class ScheduledOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = test::test_server();
        if (!server_) GTEST_FAIL() << "no test server: run through scripts/test";
        // Tests run side by side: each has databases of its own.
        auto name = std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
        // The hash of the test name modulo 100000 gives a prefix such as sch12345_, so tests
        // running in parallel use separate databases.
        prefix_ = fmt::format("sch{}_", std::hash<std::string>{}(name) % 100000);
        // Creates shop with two rows, blog with one and an empty raw, and drops absent so a
        // schedule can name a database that surely does not exist.
        test::server_sql(
            fmt::format("DROP DATABASE IF EXISTS {0}shop; CREATE DATABASE {0}shop;"
                        "CREATE TABLE {0}shop.orders (id INT PRIMARY KEY, note TEXT);"
                        "INSERT INTO {0}shop.orders VALUES (1, 'caf\xC3\xA9'), (2, 'it''s');"
                        "DROP DATABASE IF EXISTS {0}blog; CREATE DATABASE {0}blog;"
                        "CREATE TABLE {0}blog.posts (id INT PRIMARY KEY, title TEXT);"
                        "INSERT INTO {0}blog.posts VALUES (1, 'hello');"
                        "DROP DATABASE IF EXISTS {0}raw; CREATE DATABASE {0}raw;"
                        "CREATE TABLE {0}raw.t (id INT);"
                        "DROP DATABASE IF EXISTS {0}absent;",
                        prefix_));
        // The backups folder exists before any pass, so successful runs have a target and a
        // failing case can be checked against an empty folder.
        fs::create_directory(backups_);
        store_.set("host", server_->host);
        store_.set("port", std::to_string(server_->port));
        store_.set("user", server_->user);
        auto protected_password = protect_password(server_->password);
        ASSERT_TRUE(protected_password.has_value()) << protected_password.error();
        // The stored value must differ from the clear password, so this path really decrypts or
        // unwraps a protected form.
        ASSERT_NE(*protected_password, server_->password) << HARD_PASSWORD_NOTE;
        store_.set("password", *protected_password);
        store_.set("backup_path", backups_.string());
        store_.set("compress_backups", "true");
    }

    // Values are formatted straight into the SQL, so names and database lists used here contain no
    // single quote.
    void add(const std::string& name, const std::string& databases,
             const std::string& backup_type = "sql") {
        store_.exec(fmt::format(
            "INSERT INTO schedules (name, databases, frequency, time, backup_type) VALUES ('{}', "
            "'{}', 'daily', '02:00', '{}')",
            name, databases, backup_type));
    }

    std::expected<void, std::string> pass() {
        // The store is opened fresh on every pass, so it sees everything store_ has written. A
        // failure to open the store or a pass error becomes a plain string.
        auto opened = Store::open("sqlite:" + store_.path().string());
        if (!opened) return std::unexpected(std::string("the store did not open"));
        auto done = run_due_schedules(app_, *opened, environment_, memory_);
        if (!done) return std::unexpected(done.error().text);
        return {};
    }

    // Checks twice: gzip -t tests integrity, and the decompressed text must contain the MariaDB
    // dump header line. The path is single-quoted for the shell.
    static void expect_good_gzip(const fs::path& path) {
        EXPECT_EQ(std::system(fmt::format("gzip -t '{}'", path.string()).c_str()), 0) << path;
        std::string cmd =
            fmt::format("gzip -dc '{}' | grep -q -- '-- MariaDB dump'", path.string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
    }

    // Only shop, blog and raw are dropped; absent is never created, and the option-like test drops
    // its own database.
    void TearDown() override {
        if (server_) {
            test::server_sql(fmt::format(
                "DROP DATABASE IF EXISTS {0}shop; DROP DATABASE IF EXISTS {0}blog; DROP DATABASE "
                "IF EXISTS {0}raw;",
                prefix_));
        }
    }

    // A database of this test.
    std::string db(const std::string& name) const { return prefix_ + name; }

    const test::TestServer* server_ = nullptr;
    std::string prefix_;
    test::TempDir dir_;
    test::TempDir config_;
    // Declared after config_, so the temporary folder exists when XDG_CONFIG_HOME is pointed at
    // it.
    test::ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.path().string()};
    test::PrivateTempFolder temp_;
    fs::path backups_ = dir_ / "backups";
    test::TestStore store_{dir_ / "backups.db"};
    test::FakeShell app_;
    // 01:00 UTC on 1 March is 02:00 in Berlin (UTC+1), which makes the daily 02:00 schedules due
    // and gives the stamp 2026-03-01T02:00:00+01:00.
    std::shared_ptr<test::FakeClock> clock_ =
        std::make_shared<test::FakeClock>(test::utc(2026, 3, 1, 1, 0));
    SchedulerEnvironment environment_{clock_, test::berlin(), std::make_shared<test::FakeSleeper>(),
                                      engine_dump(), engine_compress()};
    // Passed to every pass; the failure test resets it between cases.
    PassMemory memory_;
};

// Five schedules run in insertion order. Gone fails with an unknown database and the other four
// succeed.
TEST_F(ScheduledOnServer, OnePassRecordsEveryScheduleAndNotifiesEachRun) {
    add("Shop nightly", db("shop"));
    add("Both", db("shop") + ", " + db("blog"));
    add("Raw copy", db("raw"), "raw");
    add("Gone", db("absent"));
    add("Blog", db("blog"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = pass();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(out,
              "Running scheduled backup: Shop nightly\nRunning scheduled backup: Both\n"
              "Running scheduled backup: Raw copy\nRunning scheduled backup: Gone\n"
              "Running scheduled backup: Blog\n");
    EXPECT_TRUE(err.starts_with("Scheduled backup failed: ")) << err;

    const std::string stamp = "2026-03-01T02:00:00+01:00";
    // Names follow database_YYYYMMDD_HHMMSS. Several databases share the name multiple_dbs, and
    // the raw type stays .sql even with compression on.
    auto shop = backups_ / (db("shop") + "_20260301_020000.sql.gz");
    auto both = backups_ / "multiple_dbs_20260301_020000.sql.gz";
    auto raw = backups_ / (db("raw") + "_20260301_020000.sql");
    auto blog = backups_ / (db("blog") + "_20260301_020000.sql.gz");
    for (const auto& file : {shop, both, blog}) expect_good_gzip(file);
    EXPECT_NE(test::read_file(raw).find("-- MariaDB dump"), std::string::npos);
    std::string both_text;
    {
        // The multi-database archive is read through a gzip pipe to inspect its SQL text.
        FILE* pipe = popen(fmt::format("gzip -dc '{}'", both.string()).c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            both_text.append(buffer, n);
        pclose(pipe);
    }
    EXPECT_NE(both_text.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + db("shop") + "`"),
              std::string::npos);
    EXPECT_NE(both_text.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + db("blog") + "`"),
              std::string::npos);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(backups_))
        files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    // Exactly four files after sorting; the failed run left none.
    EXPECT_EQ(files, (std::vector<std::string>{"multiple_dbs_20260301_020000.sql.gz",
                                               blog.filename(), raw.filename(), shop.filename()}));

    auto size = [](const fs::path& p) { return std::to_string(fs::file_size(p)); };
    auto rows = store_.rows(
        "SELECT database_name, databases, backup_type, timestamp, file_size, status, file_path, "
        "trigger_type, checksum, is_verified, verification_message FROM backups ORDER BY id");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (SqlRow{db("shop"), db("shop"), "sql", stamp, size(shop), "Success",
                               shop.string(), "scheduled", std::nullopt, "0", std::nullopt}));
    EXPECT_EQ(rows[1],
              (SqlRow{"multiple_dbs", db("shop") + ", " + db("blog"), "sql", stamp, size(both),
                      "Success", both.string(), "scheduled", std::nullopt, "0", std::nullopt}));
    EXPECT_EQ(rows[2], (SqlRow{db("raw"), db("raw"), "raw", stamp, size(raw), "Success",
                               raw.string(), "scheduled", std::nullopt, "0", std::nullopt}));
    // Column 5 is status. The failure text after the "Failed: " prefix is reused to check the row,
    // stderr and the notification.
    ASSERT_TRUE(rows[3][5].has_value());
    const std::string failure = rows[3][5]->substr(std::string("Failed: ").size());
    // A failed row keeps the database and stamp but has size "0", an empty path and a status
    // starting with "Failed: ".
    EXPECT_EQ(rows[3], (SqlRow{db("absent"), db("absent"), "sql", stamp, "0", "Failed: " + failure,
                               "", "scheduled", std::nullopt, "0", std::nullopt}));
    EXPECT_NE(failure.find("Unknown database '" + db("absent") + "'"), std::string::npos)
        << failure;
    EXPECT_EQ(err, "Scheduled backup failed: " + failure + "\n");
    EXPECT_EQ(rows[4][6], blog.string());

    // last_run is set only for the successful schedules; Gone stays null.
    EXPECT_EQ(store_.rows("SELECT last_run FROM schedules ORDER BY id"),
              (std::vector<SqlRow>{{stamp}, {stamp}, {stamp}, {std::nullopt}, {stamp}}));
    EXPECT_EQ(app_.notifications,
              (std::vector<test::Notification>{
                  {"Scheduled Backup Success", "Backup for Shop nightly completed successfully."},
                  {"Scheduled Backup Success", "Backup for Both completed successfully."},
                  {"Scheduled Backup Success", "Backup for Raw copy completed successfully."},
                  {"Scheduled Backup Failed", "Backup for Gone failed: " + failure},
                  {"Scheduled Backup Success", "Backup for Blog completed successfully."}}));
    // Every run, failed or not, sends one backup-finished event with a null payload.
    EXPECT_EQ(app_.events, std::vector<test::SentEvent>(5, {"backup-finished", nullptr}));
    // No option file remains once the pass is over.
    EXPECT_EQ(test::count_option_files(), 0u);
}

// A password stored in clear, rather than in protected form, is accepted as well.
TEST_F(ScheduledOnServer, APasswordStoredInClearWorksToo) {
    store_.set("password", server_->password);
    store_.set("compress_backups", "false");
    add("Shop", db("shop"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pass().has_value());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store_.value("SELECT status FROM backups"), "Success");
    EXPECT_TRUE(fs::exists(backups_ / (db("shop") + "_20260301_020000.sql")));
    EXPECT_EQ(test::count_option_files(), 0u);
}

// Each failure is a failed row with the tool's (or the start's) text, the failure notification
// and the event; no file, no folder made, last_run unchanged.
TEST_F(ScheduledOnServer, FailedDumpsAreRecordedAndLeaveNoFile) {
    struct Case {
        std::string label;
        std::string key;
        std::string value;
        std::optional<std::string> path;  // PATH for the run
        std::string status_has;
    };
    // Used as PATH for one case, so mysqldump cannot be found.
    test::TempDir empty_bin;
    const std::vector<Case> cases{
        {"server down", "port", "1", std::nullopt, "Can't connect"},
        {"wrong password", "password", "not the password", std::nullopt, "Access denied"},
        {"no mysqldump", "host", server_->host, empty_bin.path().string(),
         "No such file or directory (os error 2)"},
        {"missing backup folder", "backup_path", (dir_ / "nowhere" / "deeper").string(),
         std::nullopt, "nowhere"},
    };
    add("Shop", db("shop"));
    for (const auto& c : cases) {
        test::TempDir case_dir;
        // Each case starts from a clean backups table and good settings, then overwrites only its
        // own key.
        store_.exec("DELETE FROM backups");
        store_.set("backup_path", backups_.string());
        store_.set("password", server_->password);
        store_.set("port", std::to_string(server_->port));
        store_.set(c.key, c.value);
        app_.notifications.clear();
        app_.events.clear();
        // The PATH override lives only for this iteration.
        std::optional<test::ScopedEnv> path;
        if (c.path) path.emplace("PATH", *c.path);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto done = pass();
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // Reset so the next case's pass does not carry state from this one.
        memory_ = {};
        ASSERT_TRUE(done.has_value()) << c.label << ": " << done.error();
        auto rows = store_.rows("SELECT status, file_path, file_size FROM backups");
        ASSERT_EQ(rows.size(), 1u) << c.label;
        EXPECT_TRUE(rows[0][0]->starts_with("Failed: ")) << c.label;
        EXPECT_NE(rows[0][0]->find(c.status_has), std::string::npos)
            << c.label << ": " << *rows[0][0];
        EXPECT_EQ(rows[0][1], "") << c.label;
        EXPECT_EQ(rows[0][2], "0") << c.label;
        EXPECT_EQ(store_.value("SELECT last_run FROM schedules"), std::nullopt) << c.label;
        ASSERT_EQ(app_.notifications.size(), 1u) << c.label;
        EXPECT_EQ(app_.notifications[0].title, "Scheduled Backup Failed") << c.label;
        // 8 is the length of "Failed: ", so the notification body carries the same text as the
        // status.
        EXPECT_EQ(app_.notifications[0].body, "Backup for Shop failed: " + rows[0][0]->substr(8))
            << c.label;
        EXPECT_EQ(app_.events.size(), 1u) << c.label;
        // No partial file may remain in the backups folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(backups_), fs::directory_iterator{}), 0)
            << c.label;
        // The missing-folder case must not create the folder it points at.
        EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << c.label;
        EXPECT_EQ(test::count_option_files(), 0u) << c.label;
        EXPECT_NE(err.find("Scheduled backup failed: "), std::string::npos) << c.label;
    }
}

TEST_F(ScheduledOnServer, ADatabaseNamedLikeAnOptionIsDumped) {
    // A name starting with "--" checks that the dump takes it as a database, not as an option.
    const std::string name = "--" + db("help");
    test::server_sql("DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name +
                     "`; CREATE TABLE `" + name + "`.t (id INT); INSERT INTO `" + name +
                     "`.t VALUES (42);");
    add("Option-like", name);
    testing::internal::CaptureStdout();
    auto done = pass();
    testing::internal::GetCapturedStdout();
    // Dropped before the assertions, so a failed ASSERT cannot leave the database behind.
    test::server_sql("DROP DATABASE `" + name + "`");
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(store_.value("SELECT status FROM backups"), "Success");
    auto file = backups_ / (name + "_20260301_020000.sql.gz");
    expect_good_gzip(file);
}

// The id of the one server connection whose statement matches `like`, waiting up to 60 s for it.
std::optional<std::string> connection_running(const std::string& like) {
    // 1200 tries of 50 ms each give the 60 s limit.
    for (int tries = 0; tries < 1200; ++tries) {
        auto out = test::server_sql(
            "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '" + like + "'");
        // The first line is the heading. The id is read from the second line, and only if some
        // text follows the first newline.
        auto lines = out.find('\n');
        if (lines != std::string::npos && lines + 1 < out.size()) {
            auto id = out.substr(lines + 1);
            return id.substr(0, id.find('\n'));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST_F(ScheduledOnServer, AConnectionKilledMidDumpIsAFailedRun) {
    add("Shop", db("shop"));
    // The table is locked, so the dump waits on it until its connection is killed. Its tables are
    // InnoDB: the dump reads from a snapshot and waits in its read of the rows.
    std::thread locker([this] {
        try {
            test::server_sql(
                fmt::format("LOCK TABLES {}shop.orders WRITE; SELECT SLEEP(300)", prefix_));
        } catch (const std::exception&) {
        }
    });
    // The dump must start only once the lock is held, or it would finish without waiting.
    auto holder = connection_running("SELECT SLEEP(300)%");
    ASSERT_TRUE(holder.has_value());
    // Kills the dump's connection once its row read on orders appears, then kills the holder to
    // release the lock. If the dump never appears, only the holder is killed.
    std::thread killer([&holder] {
        if (auto dump = connection_running("SELECT /*!40001 SQL_NO_CACHE */%orders%"))
            test::server_sql("KILL " + *dump);
        test::server_sql("KILL " + *holder);
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = pass();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Both threads are joined before any ASSERT can return and leave them running.
    killer.join();
    locker.join();
    ASSERT_TRUE(done.has_value()) << done.error();
    auto rows = store_.rows("SELECT status, file_path, file_size FROM backups");
    ASSERT_EQ(rows.size(), 1u);
    // The failure comes from the tool itself, so its status starts with mysqldump's own prefix.
    EXPECT_TRUE(rows[0][0]->starts_with("Failed: mysqldump: ")) << *rows[0][0];
    EXPECT_EQ(rows[0][1], "");
    EXPECT_EQ(std::distance(fs::directory_iterator(backups_), fs::directory_iterator{}), 0);
    EXPECT_EQ(store_.value("SELECT last_run FROM schedules"), std::nullopt);
    ASSERT_EQ(app_.notifications.size(), 1u);
    EXPECT_EQ(app_.notifications[0].title, "Scheduled Backup Failed");
    EXPECT_EQ(app_.events.size(), 1u);
    EXPECT_EQ(test::count_option_files(), 0u);
}

}  // namespace
}  // namespace tarnwick::services
