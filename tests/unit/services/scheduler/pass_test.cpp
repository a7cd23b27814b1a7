/*
 * Drives run_due_schedules through test::PassHarness. Schedules are inserted into a real store
 * file, and harness.pass() opens that file and runs one pass with the fake clock, the recording
 * dump, the fake shell and a PassMemory that carries the previous pass's clock. Tests set
 * harness.clock->current and the memory before a pass, then read back dump.calls, the backups and
 * schedules tables, notifications, events and captured output. The cases cover which minutes a
 * pass judges, runs made up after sleep, a start or a clock set back, the fall-back hour, failures
 * while storing, compressing or notifying, file names, and another connection's write lock with
 * its retries. The default clock, 01:00Z, is Sunday 02:00 local.
 */
#include "services/scheduler/pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pass_harness.h"
#include "services/database/gzip.h"
#include "services/database/partial_file.h"
#include "services/leftovers.h"

namespace tarnwick::services {
namespace {

using namespace std::chrono_literals;
using test::utc;
namespace fs = std::filesystem;

// Berlin is UTC+1 in these winter cases: local 02:05 is 01:05Z.
TEST(RunDueSchedules, CatchesUpEveryMinuteSinceTheLastPass) {
    // more_columns and more_values are spliced into the INSERT as SQL text, so text values carry
    // their own quotes.
    struct Schedule {
        std::string name;  // also the database dumped
        std::string time;
        std::string more_columns = "";
        std::string more_values = "";
        std::string frequency = "daily";
    };
    struct Case {
        std::string label;
        // None makes a first pass; otherwise this is memory.last_clock before the pass.
        std::optional<Instant> last_clock;
        Instant clock;
        std::vector<Schedule> schedules;
        // Dumped names in the order the dumps ran.
        std::vector<std::string> runs;
        // Moves the clock during each dump.
        std::chrono::nanoseconds dump_takes{0};
    };
    // A pass judges every minute after the minute of last_clock up to the minute of the clock,
    // with seconds dropped: from 01:04:59.99Z to 01:06:00.01Z it judges 02:05 and 02:06 local.
    // With no last clock, or with a clock behind it, only the clock's own minute is judged, and
    // the same minute twice judges nothing. The weekday comes from each minute's own local date,
    // so Sunday 23:59 and Monday 00:00 both run in one pass.
    const std::vector<Case> cases{
        {"a pass that drifted past the next minute boundary",
         utc(2026, 3, 1, 1, 4, 59, 990ms),
         utc(2026, 3, 1, 1, 6, 0, 10ms),
         {{"at0204", "02:04"}, {"at0205", "02:05"}, {"at0206", "02:06"}, {"at0207", "02:07"}},
         {"at0205", "at0206"}},
        {"a first pass tests its own minute only",
         std::nullopt,
         utc(2026, 3, 1, 1, 4, 30),
         {{"at0200", "02:00"}, {"at0204", "02:04"}},
         {"at0204"}},
        {"a long dump: the minutes during it are tested next, its own not again",
         utc(2026, 3, 1, 1, 0, 30),
         utc(2026, 3, 1, 1, 8, 30),
         {{"at0200", "02:00", "last_run", "'2026-03-01T02:07:30+01:00'"}, {"at0205", "02:05"}},
         {"at0205"}},
        {"after a two-hour pass every schedule due during it, once",
         utc(2026, 3, 1, 1, 0, 10),
         utc(2026, 3, 1, 3, 0, 20),
         {{"at0200", "02:00"},
          {"at0230", "02:30"},
          {"at0300", "03:00"},
          {"at0301", "03:01"},
          {"at0400", "04:00"},
          {"at0401", "04:01"}},
         {"at0230", "at0300", "at0301", "at0400"}},
        {"a clock set back tests its own minute only",
         utc(2026, 3, 1, 2, 0),
         utc(2026, 3, 1, 1, 10),
         {{"at0209", "02:09"}, {"at0210", "02:10"}, {"at0300", "03:00"}},
         {"at0210"}},
        {"the same minute again tests nothing",
         utc(2026, 3, 1, 1, 5, 1),
         utc(2026, 3, 1, 1, 5, 40),
         {{"at0205", "02:05"}},
         {}},
        {"weekly Sunday 23:59 caught on Monday",
         utc(2026, 3, 1, 22, 58, 50),
         utc(2026, 3, 1, 23, 0, 5),
         {{"sun2359", "23:59", "day_of_week", "0", "weekly"},
          {"mon0000", "00:00", "day_of_week", "1", "weekly"},
          {"sun0000", "00:00", "day_of_week", "0", "weekly"},
          {"sat2359", "23:59", "day_of_week", "6", "weekly"}},
         {"sun2359", "mon0000"}},
        {"a schedule due in two of the minutes runs once",
         utc(2026, 3, 1, 1, 0, 30),
         utc(2026, 3, 1, 1, 30, 30),
         {{"twice", "02:05"}, {"twice_too", "2:5"}},
         {"twice", "twice_too"}},
        {"every due schedule runs even when the earlier dumps outlast the minute",
         utc(2026, 3, 1, 1, 4, 30),
         utc(2026, 3, 1, 1, 5, 30),
         {{"first", "02:05"}, {"second", "02:05"}, {"third", "02:05"}},
         {"first", "second", "third"},
         3min},
        {"a last run before the due time was an earlier one's; at or after it, this one's",
         utc(2026, 3, 1, 1, 4, 30),
         utc(2026, 3, 1, 1, 5, 30),
         {{"ran_before", "02:05", "last_run", "'2026-03-01T02:04:00+01:00'"},
          {"ran_for_it", "02:05", "last_run", "'2026-03-01T02:05:02+01:00'"}},
         {"ran_before"}},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so no dump or last_run carries over from another case.
        test::PassHarness harness;
        for (const auto& s : c.schedules)
            harness.add(s.name, s.name, s.time, s.more_columns, s.more_values, s.frequency);
        // Stands in for the pass before this one.
        harness.memory.last_clock = c.last_clock;
        harness.clock->current = c.clock;
        // Called inside each dump. With dump_takes set to 3 minutes, the third dump starts six
        // minutes late and still runs.
        harness.dump.during = [&] { harness.clock->current += c.dump_takes; };
        auto done = harness.pass();
        ASSERT_TRUE(done.has_value()) << c.label << ": " << done.error();
        EXPECT_EQ(harness.dumped_names(), c.runs) << c.label;
        // last_clock becomes the clock as read when the pass began, not as moved by its dumps, so
        // the minutes that passed during a long dump are judged by the next pass.
        EXPECT_EQ(harness.memory.last_clock, c.clock) << c.label;
    }
}

// The injected clock jumps as a laptop's does across a night asleep: at the first pass after, each
// schedule whose latest due time fell in between runs once, a failed one too, and none again.
TEST(RunDueSchedules, AfterTheMachineSleptEachMissedScheduleRunsOnce) {
    test::PassHarness harness;
    // Ran for yesterday's 02:00, which makes today's 02:00 the missed one.
    harness.add("nightly", "nightly", "02:00", "last_run", "'2026-02-28T02:00:03+01:00'");
    harness.add("morning", "morning", "09:00");
    harness.add("sunday", "sunday", "05:00", "day_of_week", "0", "weekly");
    // Its latest due time, Saturday 05:00, came before the first pass, so it does not run.
    harness.add("saturday", "saturday", "05:00", "day_of_week", "6", "weekly");
    // Dumps the database "missing", whose dump fails; it is made up like the others but not tried
    // again.
    harness.add("failing", "missing", "03:00");
    // Ran while the clock was a day ahead.
    harness.add("ahead", "ahead", "04:00", "last_run", "'2026-03-02T04:00:05+01:00'");

    // At this first pass, 01:30 local, nightly has already run for the latest 02:00 before it, and
    // the others have nothing due in this minute, so nothing runs.
    harness.clock->current = utc(2026, 3, 1, 0, 30);  // Sunday 01:30 in Berlin, then asleep
    ASSERT_TRUE(harness.pass().has_value());
    EXPECT_TRUE(harness.dump.calls.empty());

    // Seven hours later, one pass covers the gap and runs the four due times that fell in it, in
    // insertion order rather than due order: 02:00, 05:00, 03:00, 04:00.
    harness.clock->current = utc(2026, 3, 1, 7, 30);  // 08:30: awake
    // The failed dump prints its error to standard error.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(harness.pass().has_value());
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(harness.dumped_names(),
              (std::vector<std::string>{"nightly", "sunday", "missing", "ahead"}));

    // The failed one included, none runs again for the same due times; "morning" comes at 09:00.
    harness.clock->current += 1min;
    // Passes a minute later and at 08:59:30 local find nothing new.
    ASSERT_TRUE(harness.pass().has_value());
    harness.clock->current = utc(2026, 3, 1, 7, 59, 30);
    ASSERT_TRUE(harness.pass().has_value());
    EXPECT_EQ(harness.dump.calls.size(), 4u);
    // 09:00:30 local falls in morning's own minute.
    harness.clock->current = utc(2026, 3, 1, 8, 0, 30);
    ASSERT_TRUE(harness.pass().has_value());
    EXPECT_EQ(harness.dumped_names().back(), "morning");
    // Made-up runs record the pass's clock, 08:30:00, as last_run, not the missed due time.
    // ahead's future value is replaced, and failing has no last_run from that day.
    EXPECT_EQ(harness.store.rows("SELECT name, last_run FROM schedules WHERE last_run LIKE "
                                 "'2026-03-01%' ORDER BY id"),
              (std::vector<test::SqlRow>{{"nightly", "2026-03-01T08:30:00+01:00"},
                                         {"morning", "2026-03-01T09:00:30+01:00"},
                                         {"sunday", "2026-03-01T08:30:00+01:00"},
                                         {"ahead", "2026-03-01T08:30:00+01:00"}}));
}

// The first pass after a start makes up the latest due time since each schedule's last run, when
// that is less than a period ago; one that never ran waits for its minute.
TEST(RunDueSchedules, AFirstPassMakesUpWhatWasMissedWhileTheProgramWasClosed) {
    test::PassHarness harness;
    // Its latest due time, today's 02:00, comes after this last run and less than a day later, so
    // it is made up.
    harness.add("yesterday", "yesterday", "02:00", "last_run", "'2026-02-28T02:00:05+01:00'");
    harness.add("today", "today", "02:00", "last_run", "'2026-03-01T02:00:04+01:00'");
    // Never ran, so only a pass in its own 02:00 minute would run it.
    harness.add("never", "never", "02:00");
    // Its latest due time, 31 January, lies more than a month before 1 March, so it is not made
    // up.
    harness.add("last_month", "last_month", "12:00", "day_of_month, last_run",
                "31, '2025-12-31T12:00:02+01:00'", "monthly");
    // Weekly Friday: 27 February 07:00 comes after the last run on the 20th and within a week of
    // the clock, so it runs.
    harness.add("this_week", "this_week", "07:00", "day_of_week, last_run",
                "5, '2026-02-20T07:00:02+01:00'", "weekly");
    harness.clock->current = utc(2026, 3, 1, 9, 0);  // Sunday 10:00
    ASSERT_TRUE(harness.pass().has_value());
    EXPECT_EQ(harness.dumped_names(), (std::vector<std::string>{"yesterday", "this_week"}));
    // A pass a minute later runs neither again.
    harness.clock->current += 1min;
    ASSERT_TRUE(harness.pass().has_value());
    EXPECT_EQ(harness.dump.calls.size(), 2u);
}

// A clock that ran a day ahead and was set back: the run it made then blocks neither the pass
// after the correction nor the real due time, which runs once.
TEST(RunDueSchedules, ALastRunFromAClockThatRanAheadBlocksNothing) {
    test::PassHarness harness;
    harness.add("nightly", "shop", "02:00");
    // A first pass at 01:59:30 local on 2 March, a day ahead, runs nothing. The next pass, at
    // 02:00:30, runs and writes that instant as last_run.
    harness.clock->current = utc(2026, 3, 2, 0, 59, 30);  // a day ahead
    ASSERT_TRUE(harness.pass().has_value());
    harness.clock->current = utc(2026, 3, 2, 1, 0, 30);
    ASSERT_TRUE(harness.pass().has_value());
    ASSERT_EQ(harness.dump.calls.size(), 1u);
    EXPECT_EQ(harness.store.value("SELECT last_run FROM schedules"), "2026-03-02T02:00:30+01:00");

    // Set back to the right time, then a pass a minute through the night to the real 02:00.
    std::size_t set_back_runs = 0;
    // With the clock set back to 1 March, a pass runs every minute until 02:05:30 on 2 March. The
    // first of these sees its clock behind the previous one and judges only its own minute, and
    // the future last_run blocks no minute of the day.
    for (Instant at = utc(2026, 3, 1, 9, 0, 30); at <= utc(2026, 3, 2, 1, 5, 30); at += 1min) {
        harness.clock->current = at;
        ASSERT_TRUE(harness.pass().has_value());
        // Still a single dump just before the real 02:00.
        if (at == utc(2026, 3, 2, 0, 59, 30)) set_back_runs = harness.dump.calls.size();
    }
    EXPECT_EQ(set_back_runs, 1u);
    // The real 02:00 runs again, although the last_run written while the clock was ahead lies at
    // 02:00:30 that day, after the due time. Both history rows show the same local time because
    // both runs read 01:00:30Z.
    EXPECT_EQ(harness.dump.calls.size(), 2u);
    EXPECT_EQ(
        harness.store.rows("SELECT timestamp FROM backups ORDER BY id"),
        (std::vector<test::SqlRow>{{"2026-03-02T02:00:30+01:00"}, {"2026-03-02T02:00:30+01:00"}}));
}

// Berlin goes from 03:00 CEST back to 02:00 CET on 25 October 2026, so 02:30 local occurs at
// 00:30Z and again at 01:30Z. Passes run every minute, at 17 seconds past, through that night. The
// first run's last_run, 02:30:17+02:00, is 00:30:17Z, which lies before the second due instant, so
// it does not block it.
TEST(RunDueSchedules, FallBackDayRunsTheRepeatedHourTwiceAcrossPasses) {
    test::PassHarness harness;
    harness.add("nightly", "shop", "02:30");
    int runs = 0;
    // One pass a minute, with a run's last_run written back, across the night.
    for (Instant at = utc(2026, 10, 24, 23, 0, 17); at < utc(2026, 10, 25, 3, 0); at += 1min) {
        harness.clock->current = at;
        ASSERT_TRUE(harness.pass().has_value());
    }
    runs = static_cast<int>(harness.dump.calls.size());
    EXPECT_EQ(runs, 2);
    // The offsets tell the two runs apart: +02:00 for the CEST run and +01:00 for the CET run.
    EXPECT_EQ(
        harness.store.rows("SELECT timestamp FROM backups ORDER BY id"),
        (std::vector<test::SqlRow>{{"2026-10-25T02:30:17+02:00"}, {"2026-10-25T02:30:17+01:00"}}));
}

// What a pass does when a step of a run fails: a history row refused, a last-run update refused,
// a notification that cannot be shown, a lock held by another connection.
TEST(RunDueSchedules, EndsOfAPass) {
    // When the history insert is refused, both schedules still dump and notify, the pass reports
    // the first file that lost its record, and neither last_run is set. When the last-run update
    // is refused, the history rows and events stay. The two lock cases differ only in how long the
    // other connection holds its lock.
    struct Case {
        std::string label{};
        std::string setup{};                  // SQL run first
        std::optional<std::string> notify{};  // the notification service's failure
        std::chrono::milliseconds lock{0};    // another connection's write lock, held this long
        std::string error{};                  // the pass's error; empty for success
        // Rows in backups after the pass.
        int history_rows = 0;
        // Schedules whose last_run is set after the pass; every row starts as NULL.
        int last_runs_set = 0;
        // Notifications the shell was asked to show, including those it failed to show.
        int notifications = 0;
        // Events the shell recorded: two when the history rows are stored, none when they are
        // refused.
        int events = 0;
        std::vector<std::string> dumped{};
        std::string printed{};  // a line on standard error
    };
    // A run that cannot be stored keeps its file and names it; the schedules after it still run.
    const std::vector<Case> cases{
        {.label = "history insert refused",
         .setup = "CREATE TRIGGER no_history BEFORE INSERT ON backups BEGIN SELECT RAISE(ABORT, "
                  "'history is read-only'); END",
         .error = "The backup {backups}/first_20260301_020000.sql was written, but its record "
                  "could not be stored: history is read-only (SQLite error 1811)",
         .notifications = 2,
         .dumped = {"first", "second"}},
        {.label = "last-run update refused",
         .setup = "CREATE TRIGGER no_update BEFORE UPDATE ON schedules BEGIN SELECT RAISE(ABORT, "
                  "'schedules are read-only'); END",
         .error = "The last run of the schedule first could not be stored: schedules are "
                  "read-only (SQLite error 1811)",
         .history_rows = 2,
         .notifications = 2,
         .events = 2,
         .dumped = {"first", "second"}},
        {.label = "notification failing",
         .notify = "no notification daemon",
         .history_rows = 2,
         .last_runs_set = 2,
         .notifications = 2,
         .events = 2,
         .dumped = {"first", "second"},
         .printed = "Scheduled backup notification failed: no notification daemon\n"},
        {.label = "a write lock held for 1 s is waited for",
         .lock = 1000ms,
         .history_rows = 2,
         .last_runs_set = 2,
         .notifications = 2,
         .events = 2,
         .dumped = {"first", "second"}},
        {.label = "a write lock held past the busy timeout is outlasted by a retry",
         .lock = 7000ms,
         .history_rows = 2,
         .last_runs_set = 2,
         .notifications = 2,
         .events = 2,
         .dumped = {"first", "second"}},
    };
    for (const auto& c : cases) {
        test::PassHarness harness;
        // Two schedules at 02:00, both due at the harness's default clock.
        harness.add("first", "first", "02:00");
        harness.add("second", "second", "02:00");
        // The triggers abort their statement with a message that the pass's error quotes.
        if (!c.setup.empty()) harness.store.exec(c.setup);
        // No value leaves the fake shell's notifications succeeding.
        harness.app.notify_failure = c.notify;

        std::atomic<bool> locked{false};
        std::atomic<bool> pass_over{false};
        std::thread holder;
        if (c.lock > 0ms) {
            // A second connection takes the write lock with BEGIN IMMEDIATE and keeps it until
            // c.lock elapses or the pass ends, whichever comes first. The main thread waits for
            // `locked`, so the pass starts only once the lock is held.
            holder = std::thread([&] {
                test::TestStore other(harness.store.path(), false);
                other.exec("BEGIN IMMEDIATE");
                locked = true;
                auto until = std::chrono::steady_clock::now() + c.lock;
                while (!pass_over && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(10ms);
                other.exec("ROLLBACK");
            });
            while (!locked) std::this_thread::sleep_for(1ms);
        }
        testing::internal::CaptureStderr();
        auto done = harness.pass();
        std::string printed = testing::internal::GetCapturedStderr();
        // Lets the holder roll back early when the pass ends before c.lock, and the join comes
        // before the store is read back.
        pass_over = true;
        if (holder.joinable()) holder.join();

        if (c.error.empty()) {
            EXPECT_TRUE(done.has_value()) << c.label << ": " << done.error();
        } else {
            std::string expected = c.error;
            // 9 is the length of "{backups}", which is replaced by the harness's backup folder.
            if (auto at = expected.find("{backups}"); at != std::string::npos)
                expected.replace(at, 9, harness.backups.string());
            // A pass that succeeds where it should fail compares as an empty error.
            EXPECT_EQ(done.has_value() ? "" : done.error(), expected) << c.label;
        }
        EXPECT_EQ(harness.store.value("SELECT COUNT(*) FROM backups"),
                  std::to_string(c.history_rows))
            << c.label;
        EXPECT_EQ(harness.store.value("SELECT COUNT(*) FROM schedules WHERE last_run IS NOT NULL"),
                  std::to_string(c.last_runs_set))
            << c.label;
        EXPECT_EQ(harness.app.notifications.size(), static_cast<std::size_t>(c.notifications))
            << c.label;
        EXPECT_EQ(harness.app.events.size(), static_cast<std::size_t>(c.events)) << c.label;
        EXPECT_EQ(harness.dumped_names(), c.dumped) << c.label;
        // Checked only where a line is expected; the other cases are not checked for output.
        if (!c.printed.empty()) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << c.label;
        }
    }
}

TEST(RunDueSchedules, AnUndecodableRowOrAMissingBackupPathRunsNothing) {
    {
        test::PassHarness harness;
        harness.add("good", "good", "02:00");
        harness.add("bad", "bad", "02:00", "day_of_week", "'Sunday'");
        // The first row stays active and due at 02:00, while the second holds text where a weekday
        // number belongs.
        auto done = harness.pass();
        ASSERT_FALSE(done.has_value());
        // The error names the column, the row's id and the type found, and no dump runs, not even
        // the good row's.
        EXPECT_EQ(done.error(),
                  "column day_of_week of the schedule with id 2: TEXT value where an integer is "
                  "expected");
        EXPECT_TRUE(harness.dump.calls.empty());
        // Once it is inactive, the bad row no longer stops the pass.
        harness.store.exec("UPDATE schedules SET is_active = 0 WHERE name = 'bad'");
        // A fresh memory makes the next pass a first pass, which judges its own 02:00 minute
        // again.
        harness.memory = {};
        EXPECT_TRUE(harness.pass().has_value());
        EXPECT_EQ(harness.dumped_names(), std::vector<std::string>{"good"});
    }
    {
        test::PassHarness harness;
        harness.add("good", "good", "02:00");
        // An empty backup folder setting ends the pass with success, nothing on standard output,
        // no dump and no history row.
        harness.store.set("backup_path", "");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(harness.pass().has_value());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(harness.dump.calls.empty());
        EXPECT_EQ(harness.store.value("SELECT COUNT(*) FROM backups"), "0");
    }
}

TEST(RunDueSchedules, FileNamesStayInTheBackupFolderAndNeverOverwrite) {
    test::PassHarness harness;
    harness.add("slash", "a/b", "02:00");
    harness.add("backslash", "c\\d", "02:00");
    harness.add("colon", "e:f", "02:00");
    harness.add("shop one", "shop", "02:00");
    harness.add("shop two", "shop", "02:00");
    // Each dump is compressed. The five files counted below match the five .gz rows, so no
    // uncompressed dump remains beside them.
    harness.store.set("compress_backups", "true");
    ASSERT_TRUE(harness.pass().has_value());

    std::vector<std::string> dumped;
    for (const auto& call : harness.dump.calls) dumped.push_back(call.databases.front());
    EXPECT_EQ(dumped, (std::vector<std::string>{"a/b", "c\\d", "e:f", "shop", "shop"}));
    auto b = harness.backups.string() + "/";
    EXPECT_EQ(harness.store.rows("SELECT database_name, file_path FROM backups ORDER BY id"),
              (std::vector<test::SqlRow>{{"a/b", b + "a_b_20260301_020000.sql.gz"},
                                         {"c\\d", b + "c_d_20260301_020000.sql.gz"},
                                         {"e:f", b + "e_f_20260301_020000.sql.gz"},
                                         {"shop", b + "shop_20260301_020000.sql.gz"},
                                         {"shop", b + "shop_20260301_020000_1.sql.gz"}}));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(harness.backups)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 5u);
}

// The fake compressor only notes its destination and fails without creating a file. The pass still
// succeeds, the row keeps status Success with the .sql path and its size, and the failure goes to
// standard error.
TEST(RunDueSchedules, ACompressionThatFailsPartWayLeavesTheDumpRecorded) {
    test::PassHarness harness;
    harness.add("nightly", "shop", "02:00");
    harness.store.set("compress_backups", "true");
    std::string partial;
    harness.environment.compress =
        [&partial](const std::string& source,
                   const std::string& destination) -> std::expected<void, std::string> {
        // Part of a gzip stream, then the disk is full: the compression takes its partial file
        // away again, as the real one does.
        partial = destination;
        (void)source;
        return std::unexpected(
            std::string("Compression failed: No space left on device (os error 28)"));
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(harness.pass().has_value());
    std::string printed = testing::internal::GetCapturedStderr();

    auto dump = harness.backups / "shop_20260301_020000.sql";
    // The destination is the dump's path with .gz added.
    EXPECT_EQ(partial, dump.string() + ".gz");
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_TRUE(std::filesystem::exists(dump));
    EXPECT_EQ(harness.store.rows("SELECT status, file_path, file_size FROM backups"),
              (std::vector<test::SqlRow>{
                  {"Success", dump.string(), std::to_string(std::filesystem::file_size(dump))}}));
    EXPECT_NE(printed.find("Scheduled backup compression failed: Compression failed: No space left "
                           "on device (os error 28)\n"),
              std::string::npos)
        << printed;
}

// The program is killed while it compresses a scheduled dump: a partial ".gz" beside the complete
// ".sql", and no more of the run. The next start takes the partial file away and the history
// already holds the dump, with the schedule's last run.
TEST(RunDueSchedules, ARunKilledMidCompressionHasItsDumpRecordedAtTheNextStart) {
    // The fake compressor creates the partial .gz, writes a few bytes and throws. pass() lets the
    // exception through, which ends the run as a kill would. The history row and last_run exist
    // afterwards, so both were stored before compression began.
    test::PassHarness harness;
    harness.add("nightly", "shop", "02:00");
    harness.store.set("compress_backups", "true");
    // A type of the test's own, so EXPECT_THROW matches only this throw.
    struct Killed {};
    fs::path partial;
    harness.environment.compress =
        [&](const std::string&,
            const std::string& destination) -> std::expected<void, std::string> {
        auto created = create_partial_file(destination);
        if (!created) return std::unexpected(std::string("no partial file"));
        partial = created->path;
        test::write_file(partial, "\x1f\x8b\x08");
        // Nothing after this point of the run happens.
        throw Killed{};
    };
    testing::internal::CaptureStdout();
    EXPECT_THROW((void)harness.pass(), Killed);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fs::exists(partial));

    // Run as at a new start, over the store file and the harness's tmp folder.
    remove_leftovers(harness.store.path(), harness.dir / "tmp");
    auto dump = harness.backups / "shop_20260301_020000.sql";
    EXPECT_FALSE(fs::exists(partial));
    ASSERT_TRUE(fs::exists(dump));
    EXPECT_EQ(harness.store.rows("SELECT status, file_path, file_size, trigger_type FROM backups"),
              (std::vector<test::SqlRow>{
                  {"Success", dump.string(), std::to_string(fs::file_size(dump)), "scheduled"}}));
    EXPECT_EQ(harness.store.value("SELECT last_run FROM schedules"), "2026-03-01T02:00:00+01:00");
}

// A compressed file whose row cannot be moved to it is not kept: the row names the dump, which
// stays.
TEST(RunDueSchedules, ACompressionTheRowCannotNameLeavesTheDumpRecorded) {
    // The trigger refuses updates of backups.file_path, so the row, stored with the .sql path,
    // cannot be moved to the .gz. The .gz is then removed, the row and the .sql file stay, and the
    // failure goes to standard error.
    test::PassHarness harness;
    harness.add("nightly", "shop", "02:00");
    harness.store.set("compress_backups", "true");
    harness.store.exec(
        "CREATE TRIGGER no_move BEFORE UPDATE OF file_path ON backups BEGIN SELECT RAISE(ABORT, "
        "'history is read-only'); END");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(harness.pass().has_value());
    std::string printed = testing::internal::GetCapturedStderr();
    auto dump = harness.backups / "shop_20260301_020000.sql";
    EXPECT_TRUE(fs::exists(dump));
    EXPECT_FALSE(fs::exists(dump.string() + ".gz"));
    EXPECT_EQ(harness.store.rows("SELECT status, file_path FROM backups"),
              (std::vector<test::SqlRow>{{"Success", dump.string()}}));
    EXPECT_NE(printed.find("Scheduled backup compression failed: history is read-only"),
              std::string::npos)
        << printed;
}

// The dump and the compression leave nothing of their own after a failure; a file that stands at
// the backup's names by then is somebody else's, and the run takes it away from nobody.
TEST(RunDueSchedules, AFailureRemovesNothingThatStandsAtTheBackupsNames) {
    // dump.during runs in each dump: for the failing dump it writes a file at that dump's name,
    // and the compressor writes one at the .gz name before it fails. Both files must still hold
    // what was written.
    test::PassHarness harness;
    harness.add("broken", "missing", "02:00");
    harness.add("nightly", "shop", "02:00");
    harness.store.set("compress_backups", "true");
    const auto failed_dump = harness.backups / "missing_20260301_020000.sql";
    harness.dump.during = [&] {
        // Written only when absent, so the second dump's hook leaves the file as it is.
        if (!std::filesystem::exists(failed_dump)) test::write_file(failed_dump, "theirs");
    };
    const auto gz = harness.backups / "shop_20260301_020000.sql.gz";
    harness.environment.compress =
        [&](const std::string&,
            const std::string& destination) -> std::expected<void, std::string> {
        test::write_file(destination, "theirs too");
        return std::unexpected(std::string("Compression failed: No space left on device"));
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(harness.pass().has_value());
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::read_file(failed_dump), "theirs");
    EXPECT_EQ(test::read_file(gz), "theirs too");
}

// The failed dump leaves no .sql, its error goes to standard error, and its last_run stays NULL;
// the next schedule still dumps and records 02:00:00.
TEST(RunDueSchedules, AFailedDumpLeavesNoFileAndTheNextScheduleRuns) {
    test::PassHarness harness;
    harness.add("broken", "missing", "02:00");
    harness.add("nightly", "shop", "02:00");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(harness.pass().has_value());
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(harness.backups / "missing_20260301_020000.sql"));
    EXPECT_TRUE(std::filesystem::exists(harness.backups / "shop_20260301_020000.sql"));
    EXPECT_NE(printed.find("Scheduled backup failed: mysqldump: Got error: 1049"),
              std::string::npos);
    EXPECT_EQ(harness.store.rows("SELECT name, last_run FROM schedules ORDER BY id"),
              (std::vector<test::SqlRow>{{"broken", std::nullopt},
                                         {"nightly", "2026-03-01T02:00:00+01:00"}}));
}

}  // namespace
}  // namespace tarnwick::services

namespace tarnwick::services {
namespace {

// Another program holds the store's write lock while a pass stores its runs; the pass waits
// briefly (a short busy time) so the retries show.
struct LockedPass {
    // Declared before holder, which opens the same store file; members are built in declaration
    // order, so the harness creates the file first.
    test::PassHarness harness;
    test::TestStore holder{harness.store.path(), false};
    std::vector<int> retries;  // the tries made before each retry

    LockedPass() {
        harness.add("first", "first", "02:00");
        harness.add("second", "second", "02:00");
        // A 50 ms busy timeout makes each try fail quickly while the lock is held.
        harness.busy_timeout_ms = 50;
        // Each statement gets three tries, and before_retry receives the number of tries made so
        // far, 1 and then 2.
        harness.environment.lock_retry = {.attempts = 3, .before_retry = [this](int tried) {
                                              retries.push_back(tried);
                                              if (release_at_retry) release();
                                          }};
        // Takes the write lock before the pass starts and keeps it until release().
        holder.exec("BEGIN IMMEDIATE");
    }
    void release() {
        // Rolls back only while the lock is held, so release() can also run again from the
        // destructor.
        if (held) holder.exec("ROLLBACK");
        held = false;
    }
    ~LockedPass() { release(); }
    // Set by a test to free the lock at the first retry.
    bool release_at_retry = false;
    bool held = true;
};

// The first run's first write fails once and is retried after before_retry(1) has released the
// lock. The second run meets no lock, so a single retry is recorded and both runs store their rows
// and last_run.
TEST(RunDueSchedules, ALockGoneByTheRetryRecordsEveryRun) {
    LockedPass locked;
    locked.release_at_retry = true;
    auto done = locked.harness.pass();
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(locked.retries, std::vector<int>{1});
    EXPECT_EQ(locked.harness.store.value("SELECT COUNT(*) FROM backups WHERE status = 'Success'"),
              "2");
    EXPECT_EQ(locked.harness.store.value("SELECT COUNT(*) FROM schedules WHERE last_run IS NULL"),
              "0");
}

// Every try fails, so each run's history insert calls before_retry with 1 and then 2 before it
// gives up. The pass returns the first run's failure, yet the second schedule still dumps, and
// each file without a record is kept and named in a notification.
TEST(RunDueSchedules, ALockHeldThroughEveryRetryNamesTheWrittenFiles) {
    LockedPass locked;
    testing::internal::CaptureStdout();
    auto done = locked.harness.pass();
    testing::internal::GetCapturedStdout();
    // Freed before the store is read back.
    locked.release();

    auto written = [&](const std::string& name) {
        return (locked.harness.backups / (name + "_20260301_020000.sql")).string();
    };
    auto told = [&](const std::string& name) {
        return fmt::format(
            "The backup {} was written, but its record could not be stored: database is locked "
            "(SQLite error 5)",
            written(name));
    };
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), told("first"));
    // Both schedules ran, each statement tried three times; both files stay, both are named.
    EXPECT_EQ(locked.harness.dumped_names(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(locked.retries, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_TRUE(std::filesystem::exists(written("first")));
    EXPECT_TRUE(std::filesystem::exists(written("second")));
    EXPECT_EQ(locked.harness.app.notifications,
              (std::vector<test::Notification>{{"Scheduled Backup Not Recorded", told("first")},
                                               {"Scheduled Backup Not Recorded", told("second")}}));
    EXPECT_EQ(locked.harness.store.value("SELECT COUNT(*) FROM backups"), "0");
}

// Passes that fail on another program's lock look at no due time: what fell due in them runs once
// at the next pass that reads the store, as after a night asleep. Berlin local times.
TEST(RunDueSchedules, DueTimesInFailedPassesRunOnceAtTheNextGoodPass) {
    // A failed pass judges no due time. A 02:00 CET due time that fell in failed passes runs once,
    // at the next good pass, and never again afterwards. With before_open the lock is taken before
    // the store is opened, so the open fails; with after_open it is taken between the open and the
    // reads. Two nights of failures, on 1 and 2 March, give one run, for 2 March.
    enum class Lock { none, before_open, after_open };
    struct Pass {
        Instant clock;
        Lock lock = Lock::none;
        std::size_t runs = 0;  // dumps made by the end of this pass
    };
    struct Case {
        std::string label;
        std::string last_run;  // SQL value
        std::vector<Pass> passes;
    };
    const std::vector<Case> cases{
        {"a new schedule whose first passes meet a lock held before the open",
         "NULL",
         {{utc(2026, 3, 1, 1, 0, 20), Lock::before_open},
          {utc(2026, 3, 1, 1, 1, 20), Lock::before_open},
          {utc(2026, 3, 1, 1, 2, 20), Lock::none, 1},
          {utc(2026, 3, 1, 1, 3, 20), Lock::none, 1}}},
        {"a new schedule whose first pass meets a lock that begins after the open",
         "NULL",
         {{utc(2026, 3, 1, 1, 0, 20), Lock::after_open},
          {utc(2026, 3, 1, 1, 1, 20), Lock::none, 1},
          {utc(2026, 3, 1, 1, 2, 20), Lock::none, 1}}},
        {"a lock after the open, after good passes, for hours",
         "NULL",
         {{utc(2026, 3, 1, 0, 59, 20), Lock::none, 0},
          {utc(2026, 3, 1, 1, 0, 20), Lock::after_open},
          {utc(2026, 3, 1, 2, 0, 20), Lock::before_open},
          {utc(2026, 3, 1, 3, 0, 20), Lock::after_open},
          {utc(2026, 3, 1, 4, 0, 20), Lock::none, 1},
          {utc(2026, 3, 1, 4, 1, 20), Lock::none, 1}}},
        {"a schedule that ran yesterday, its first pass locked",
         "'2026-02-28T02:00:05+01:00'",
         {{utc(2026, 3, 1, 9, 0, 20), Lock::before_open},
          {utc(2026, 3, 1, 9, 1, 20), Lock::none, 1},
          {utc(2026, 3, 1, 9, 2, 20), Lock::none, 1}}},
        {"failed passes across two due times: one run, for the latest",
         "NULL",
         {{utc(2026, 3, 1, 0, 59, 20), Lock::none, 0},
          {utc(2026, 3, 1, 1, 0, 20), Lock::after_open},
          {utc(2026, 3, 2, 1, 0, 20), Lock::after_open},
          {utc(2026, 3, 2, 1, 1, 20), Lock::none, 1},
          {utc(2026, 3, 2, 1, 2, 20), Lock::none, 1}}},
    };
    for (const auto& c : cases) {
        test::PassHarness harness;
        // Each locked try waits only 50 ms.
        harness.busy_timeout_ms = 50;
        // last_run is spliced into the SQL as written, so it is NULL or a quoted text value.
        harness.add("nightly", "shop", "02:00", "last_run", c.last_run);
        test::TestStore holder{harness.store.path(), false};
        bool lock_after_open = false;
        // The hook reads lock_after_open when it is called, so one hook serves every pass.
        harness.after_open = [&] {
            if (lock_after_open) holder.exec("BEGIN EXCLUSIVE");
        };
        for (const auto& p : c.passes) {
            SCOPED_TRACE(c.label + ", the pass at " + date::format("%F %T", p.clock));
            harness.clock->current = p.clock;
            // Only pass() calls after_open, so after_open passes use it. The others go through
            // pass_with_open, as the loop does, so a lock taken before the open fails at the open.
            lock_after_open = p.lock == Lock::after_open;
            if (p.lock == Lock::before_open) holder.exec("BEGIN EXCLUSIVE");
            // The harness's own pass opens the store, then takes the lock.
            auto done = lock_after_open ? harness.pass() : harness.pass_with_open();
            if (p.lock != Lock::none) {
                // Released after every locked pass, so the next pass meets only the lock it sets
                // up itself.
                holder.exec("ROLLBACK");
                ASSERT_FALSE(done.has_value());
                // The error mentions the lock whether the open or a read failed.
                EXPECT_NE(done.error().find("locked"), std::string::npos) << done.error();
            } else {
                ASSERT_TRUE(done.has_value()) << done.error();
                // In every case the dump count goes from 0 to 1 at the first good pass after the
                // due time and then stays at 1.
                EXPECT_EQ(harness.dump.calls.size(), p.runs);
            }
        }
        // Over all the passes, exactly one run is stored.
        EXPECT_EQ(harness.store.value("SELECT COUNT(*) FROM backups WHERE status = 'Success'"), "1")
            << c.label;
    }
}

}  // namespace
}  // namespace tarnwick::services
