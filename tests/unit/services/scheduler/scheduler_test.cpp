#include "services/scheduler/scheduler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "scheduler_double.h"
#include "support/scheduler_store.h"
#include "support/scoped_env.h"
#include "unit/shell_double.h"

namespace tarnwick::services {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Open descriptors of this process on `path`.
int open_descriptors(const fs::path& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = fs::read_symlink(entry.path(), error);
        if (!error && target == path) ++count;
    }
    return count;
}

class SchedulerLoopTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path store_path = dir / "backups.db";
    test::FakeShell app;
    std::shared_ptr<test::FakeSleeper> sleeper = std::make_shared<test::FakeSleeper>();
    std::shared_ptr<test::FakeClock> clock =
        std::make_shared<test::FakeClock>(test::utc(2026, 3, 1, 1, 0, 20));
    test::RecordingDump dump;

    void SetUp() override { app.data_dir = dir.path(); }
    // The kept wait holds the loop, which holds this sleeper.
    void TearDown() override { sleeper->pending = nullptr; }
    void start() { run_scheduler(app, test::test_environment(clock, dump, sleeper)); }
};

TEST_F(SchedulerLoopTest, WaitsBeforeEachPassAndKeepsNoConnection) {
    start();
    EXPECT_EQ(sleeper->delays, std::vector<std::chrono::seconds>{60s});
    EXPECT_TRUE(sleeper->pending);

    // No store yet: nothing made, nothing printed, the next wait armed.
    testing::internal::CaptureStderr();
    sleeper->fire();
    EXPECT_FALSE(fs::exists(store_path));
    EXPECT_EQ(sleeper->delays.size(), 2u);

    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(app.notifications.empty());

    // A file that is not a database stays as it was, and the pass says why it could not run.
    const std::string text = "not a database, only text\n";
    test::write_file(store_path, text);
    testing::internal::CaptureStderr();
    sleeper->fire();
    EXPECT_EQ(test::read_file(store_path), text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    EXPECT_EQ(sleeper->delays.size(), 3u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Scheduler error: The backup store cannot be read: file is not a database (SQLite "
              "error 26)\n");

    fs::remove(store_path);
    fs::create_directory(dir / "out");
    {
        test::TestStore store(store_path);
        store.set("backup_path", (dir / "out").string());
        store.exec(
            "INSERT INTO schedules (name, databases, frequency, time) VALUES ('n', 'shop', "
            "'daily', '02:00')");
    }
    int descriptors_at_wait = -1;
    std::optional<std::string> rows_at_wait;
    sleeper->on_sleep = [&] {
        descriptors_at_wait = open_descriptors(store_path);
        test::TestStore store(store_path, false);
        rows_at_wait = store.value("SELECT COUNT(*) FROM backups");
    };
    testing::internal::CaptureStdout();
    sleeper->fire();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Running scheduled backup: n\n");
    EXPECT_EQ(dump.calls.size(), 1u);
    EXPECT_EQ(rows_at_wait, "1");
    EXPECT_EQ(descriptors_at_wait, 0);
    EXPECT_EQ(sleeper->delays, std::vector<std::chrono::seconds>(4, 60s));
}

TEST_F(SchedulerLoopTest, PrintsAFailedPassAndCarriesOn) {
    {
        test::TestStore store(store_path);
        store.set("backup_path", dir.path().string());
        store.exec(
            "INSERT INTO schedules (name, databases, frequency, time, day_of_week) VALUES ('n', "
            "'shop', 'weekly', '02:00', 'Sunday')");
    }
    start();
    testing::internal::CaptureStderr();
    sleeper->fire();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Scheduler error: column day_of_week of the schedule with id 1: TEXT value where an "
              "integer is expected\n");
    EXPECT_TRUE(dump.calls.empty());
    EXPECT_EQ(sleeper->delays.size(), 2u);
}

// A store damaged on disk, then locked by another program, then mended: the tray line and the
// pages follow every change, and each kind of failure is notified once.
TEST_F(SchedulerLoopTest, TellsEachKindOfFailureOnceAndClearsItAfterAGoodPass) {
    fs::create_directory(dir / "out");
    {
        test::TestStore store(store_path);
        store.set("backup_path", (dir / "out").string());
    }
    const std::string good = test::read_file(store_path);
    std::string damaged = good;
    damaged.replace(0, 16, "not a database!!");
    test::write_file(store_path, damaged);

    auto environment = test::test_environment(clock, dump, sleeper);
    environment.lock_retry.attempts = 1;
    run_scheduler(app, environment);
    testing::internal::CaptureStderr();
    const std::string unreadable =
        "The backup store cannot be read: file is not a database (SQLite error 26)";
    sleeper->fire();
    sleeper->fire();
    EXPECT_EQ(app.scheduler_state().failure(), unreadable);
    EXPECT_EQ(app.notifications,
              (std::vector<test::Notification>{{"Scheduler Problem", unreadable}}));
    EXPECT_EQ(app.tray_texts,
              std::vector<std::string>{"status ⚠ Scheduler: The backup store cannot "
                                       "be read: file is not a database (SQLite "
                                       "error 26)"});
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].event, "scheduler-status");
    EXPECT_EQ(app.events[0].payload["failure"], unreadable);

    // Mended, but locked past the waiting time by another program.
    test::write_file(store_path, good);
    {
        test::TestStore holder(store_path, false);
        holder.exec("BEGIN EXCLUSIVE");
        sleeper->fire();
        holder.exec("ROLLBACK");
    }
    const std::string locked =
        "The backup store is locked by another program: database is locked (SQLite error 5)";
    EXPECT_EQ(app.scheduler_state().failure(), locked);
    ASSERT_EQ(app.notifications.size(), 2u);
    EXPECT_EQ(app.notifications[1], (test::Notification{"Scheduler Problem", locked}));

    sleeper->fire();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.scheduler_state().failure(), "");
    EXPECT_EQ(app.tray_texts.back(), "status ● Scheduler: Running");
    EXPECT_TRUE(app.events.back().payload["failure"].is_null());
    EXPECT_EQ(app.notifications.size(), 2u);
}

// Three pages overwritten in the middle of the store: the first page reads well, only the check
// at the open finds the damage, and the pass writes nothing into the file.
TEST_F(SchedulerLoopTest, WritesNothingIntoAStoreDamagedInTheMiddle) {
    fs::create_directory(dir / "out");
    {
        test::TestStore store(store_path);
        store.set("backup_path", (dir / "out").string());
        store.exec(
            "INSERT INTO schedules (name, databases, frequency, time) VALUES ('n', 'shop', "
            "'daily', '02:00')");
        store.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO backups (database_name, timestamp, file_size, status, file_path) SELECT "
            "'shop', '2026-02-01T02:00:00+01:00', i, 'Success', printf('/b/%08d.sql', i) FROM n");
    }
    std::string bytes = test::read_file(store_path);
    const std::size_t page = 4096;
    ASSERT_GT(bytes.size(), 20 * page);
    const std::size_t middle = bytes.size() / page / 2 * page;
    bytes.replace(middle, 3 * page, std::string(3 * page, '\x5a'));
    test::write_file(store_path, bytes);

    auto environment = test::test_environment(clock, dump, sleeper);
    run_scheduler(app, environment);
    testing::internal::CaptureStderr();
    sleeper->fire();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        printed.starts_with("Scheduler error: The backup store cannot be read: The store "
                            "is damaged: "))
        << printed;
    EXPECT_TRUE(dump.calls.empty());
    EXPECT_EQ(test::read_file(store_path), bytes);
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].title, "Scheduler Problem");
    EXPECT_TRUE(app.scheduler_state().failure().starts_with(
        "The backup store cannot be read: The store is damaged: "));
}

// The store deleted while the program runs: during a run its row is refused rather than written
// into the removed file, and the passes after it say that the file is gone.
TEST_F(SchedulerLoopTest, SaysSoWhenTheStoreIsDeletedWhileTheProgramRuns) {
    fs::create_directory(dir / "out");
    {
        test::TestStore store(store_path);
        store.set("backup_path", (dir / "out").string());
        store.exec(
            "INSERT INTO schedules (name, databases, frequency, time) VALUES ('n', 'shop', "
            "'daily', '02:00')");
    }
    // Held open as the pages hold it, so the removed file lives on while they do.
    test::TestStore pages(store_path, false);
    const std::string gone = fmt::format("{} was deleted or replaced while the program was running",
                                         store_path.string());
    dump.during = [&] { fs::remove(store_path); };
    run_scheduler(app, test::test_environment(clock, dump, sleeper));
    testing::internal::CaptureStderr();
    sleeper->fire();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(dump.calls.size(), 1u);
    EXPECT_EQ(pages.value("SELECT COUNT(*) FROM backups"), "0");
    EXPECT_EQ(pages.value("SELECT COUNT(*) FROM schedules WHERE last_run IS NOT NULL"), "0");
    ASSERT_FALSE(app.notifications.empty());
    EXPECT_EQ(app.notifications[0].title, "Scheduled Backup Not Recorded");
    EXPECT_NE(app.notifications[0].body.find(gone), std::string::npos) << app.notifications[0].body;

    testing::internal::CaptureStderr();
    sleeper->fire();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Scheduler error: The backup store cannot be read: " + gone + "\n");
    EXPECT_EQ(app.scheduler_state().failure(), "The backup store cannot be read: " + gone);
    EXPECT_FALSE(fs::exists(store_path));
}

TEST_F(SchedulerLoopTest, EndsAtOnceWhenTheStoreCannotBeLocated) {
    struct Case {
        fs::path folder;
        std::string printed;
    };
    const std::vector<Case> cases{
        {"", "Failed to get app data dir\n"},
        {dir / "caf\xe9", "Failed to convert path to string\n"},
    };
    for (const auto& c : cases) {
        app.data_dir = c.folder;
        testing::internal::CaptureStderr();
        start();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_TRUE(sleeper->delays.empty());
    }
}

// The machine's zone as the system keeps it, /etc/localtime linked into the zone files, changed
// as timedatectl changes it: inside a mount namespace of this thread's own with an overlay on
// /etc, so the machine and the tests beside this one keep theirs. Only this thread sees it,
// which is the thread the sleeper below runs the passes on.
class MachineZoneChange {
  public:
    MachineZoneChange() {
        if (::unshare(CLONE_NEWNS) != 0) throw std::runtime_error("unshare: " + errno_text());
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error("private mounts: " + errno_text());
        // The overlay's upper layer may not lie on an overlay itself.
        if (::mount("tmpfs", layers_.path().c_str(), "tmpfs", 0, "size=1m") != 0)
            throw std::runtime_error("tmpfs: " + errno_text());
        fs::create_directory(layers_ / "upper");
        fs::create_directory(layers_ / "work");
        std::string options = "lowerdir=/etc,upperdir=" + (layers_ / "upper").string() +
                              ",workdir=" + (layers_ / "work").string();
        if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
            throw std::runtime_error("overlay on /etc: " + errno_text());
    }
    ~MachineZoneChange() {
        ::umount2("/etc", MNT_DETACH);
        ::umount2(layers_.path().c_str(), MNT_DETACH);
    }
    void set(const std::string& zone) {
        fs::remove("/etc/localtime");
        fs::create_symlink("/usr/share/zoneinfo/" + zone, "/etc/localtime");
    }

  private:
    static std::string errno_text() { return std::strerror(errno); }
    test::TempDir layers_;
};

// A laptop that travels: the zone is read at each pass, so a schedule follows the new zone's
// wall clock from the pass after the change, without a restart. 01:01Z is 02:01 in Paris and
// 20:01 the day before in New York.
TEST_F(SchedulerLoopTest, FollowsAChangeOfTheMachinesZoneBetweenTwoPasses) {
    MachineZoneChange machine;
    machine.set("Europe/Paris");
    fs::create_directory(dir / "out");
    {
        test::TestStore store(store_path);
        store.set("backup_path", (dir / "out").string());
        store.exec(
            "INSERT INTO schedules (name, databases, frequency, time) VALUES ('paris', 'paris', "
            "'daily', '02:01'), ('new_york', 'new_york', 'daily', '20:01')");
    }
    // The program's own environment, with the test's clock, waits and dump.
    auto environment = machine_environment(app);
    environment.clock = clock;
    environment.sleeper = sleeper;
    environment.dump = dump.service();
    run_scheduler(app, std::move(environment));

    clock->current = test::utc(2026, 3, 1, 1, 0, 20);  // 02:00 in Paris
    testing::internal::CaptureStdout();
    sleeper->fire();
    EXPECT_TRUE(dump.calls.empty());

    machine.set("America/New_York");
    clock->current += 60s;
    sleeper->fire();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Running scheduled backup: new_york\n");
    test::TestStore store(store_path, false);
    EXPECT_EQ(store.rows("SELECT database_name, timestamp FROM backups"),
              (std::vector<test::SqlRow>{{"new_york", "2026-02-28T20:01:20-05:00"}}));
    EXPECT_TRUE(fs::exists(dir / "out" / "new_york_20260228_200120.sql"));
}

// A TZ that names no zone: the passes read times in UTC, and the scheduler says why once, at its
// start, not at every pass.
TEST_F(SchedulerLoopTest, SaysOnceThatAnUnreadableTzFallsBackToUtc) {
    test::ScopedEnv tz("TZ", "Garbage/Nowhere");
    fs::create_directory(dir / "out");
    {
        test::TestStore store(store_path);
        store.set("backup_path", (dir / "out").string());
        store.exec(
            "INSERT INTO schedules (name, databases, frequency, time) VALUES ('nightly', 'shop', "
            "'daily', '01:01')");
    }
    auto environment = machine_environment(app);
    environment.clock = clock;
    environment.sleeper = sleeper;
    environment.dump = dump.service();
    testing::internal::CaptureStderr();
    run_scheduler(app, std::move(environment));
    const std::string said =
        "Scheduler error: TZ=\"Garbage/Nowhere\" names no time zone this program can read; "
        "local times are read in UTC\n";
    // At the start already, before the first pass.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    clock->current = test::utc(2026, 3, 1, 1, 0, 20);
    sleeper->fire();
    clock->current += 60s;
    sleeper->fire();
    std::string printed = testing::internal::GetCapturedStderr();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(fs::exists(dir / "out" / "shop_20260301_010120.sql"));
}

TEST(StoreLocationTest, IsBackupsDbInTheDataFolder) {
    test::FakeShell app;
    app.data_dir = "/home/ana/.local/share/com.tarnwick.app";
    auto location = store_location(app);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->path, "/home/ana/.local/share/com.tarnwick.app/backups.db");
    EXPECT_EQ(location->connection_text,
              "sqlite:/home/ana/.local/share/com.tarnwick.app/backups.db");
}

TEST(RuntimeSleeperTest, RunsOnAWorkerOfTheRuntime) {
    runtime::Runtime runtime({.workers = 1});
    RuntimeSleeper sleeper(runtime);
    std::promise<std::thread::id> ran;
    sleeper.sleep(0s, [&ran] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace tarnwick::services
