/*
 * Checks due_time and latest_due_time against Berlin local time from test::berlin(). due_time gets
 * a ScheduleRow and a PassClock built from the zone, the pass's instant and the previous pass's
 * instant (none on a first pass). It can also get the instant of a run made while the clock ran
 * ahead, and it yields the due instant or nothing. The first table puts the previous pass a minute
 * back, so each case judges one minute. The last table varies that gap to cover a machine asleep,
 * a program start and a clock set back, and latest_due_time is tested alone for the wall-clock
 * match it finds.
 */
#include "services/scheduler/due.h"

#include <gtest/gtest.h>

#include "scheduler_double.h"

namespace tarnwick::services {
namespace {

using namespace std::chrono_literals;
using test::utc;

// The defaults describe a daily 02:05 schedule judged at Sunday 02:05 CET, which is due, so each
// case names only the fields it changes.
struct DueCase {
    std::string label{};
    // Read as hour:minute. One-digit parts and whitespace before either part are accepted.
    // Anything after the minute, a seconds part, hour 24, minute 60 or three minute digits leave
    // the schedule not due.
    std::string time = "02:05";
    // Matched exactly and case-sensitively: "Daily", "daily " and "hourly" are never due.
    std::string frequency = "daily";
    // Read only by weekly schedules, with 0 for Sunday through 6 for Saturday; 7, -1 or no value
    // leave a weekly schedule not due.
    std::optional<std::int32_t> day_of_week{};
    // Read only by monthly schedules against the local date, from 1 to 31. 0, 32 or no value never
    // match, and a day the month lacks is skipped rather than moved, so 31 is not due on 30 April.
    std::optional<std::int32_t> day_of_month{};
    // Accepts 'T', 't' or a space between date and time, 'Z', 'z' or a numeric offset, and
    // fractions down to nanoseconds. A value without an offset, an unreadable one, an empty one or
    // one with month 13 counts as no last run.
    std::optional<std::string> last_run{};
    // The pass's instant, a minute after the pass before; Europe/Berlin is one hour ahead in
    // winter, two in summer.
    Instant at = utc(2026, 3, 1, 1, 5);  // Sunday 02:05 local
    bool due = true;
};

// One pass of a scheduler that has made one every minute.
TEST(DueTime, FollowsTheRuleInBerlinLocalTime) {
    // 01:05Z is 02:05 CET, the default minute, on a Sunday.
    const Instant sunday = utc(2026, 3, 1, 1, 5);
    // With the previous pass a minute back, only the minute holding `at` is judged: 02:05:59.9
    // local is still due, 02:06:00 and 02:04:59 are not. A last run at 02:05:00 or later blocks
    // the run and one at 02:04:59.999999999 does not, unless the last run lies after the pass's
    // own instant. In summer 02:05 is 00:05Z, and on the fall-back day 02:30 comes at both 00:30Z
    // and 01:30Z.
    const std::vector<DueCase> cases{
        {.label = "the minute itself"},
        {.label = "seconds are not compared", .at = sunday + 59s + 900ms},
        {.label = "the next minute", .at = sunday + 60s, .due = false},
        {.label = "the minute before", .at = sunday - 1s, .due = false},
        {.label = "one-digit hour", .time = "2:05"},
        {.label = "one-digit minute", .time = "2:5"},
        {.label = "space before the hour", .time = " 02:05"},
        {.label = "space before the minute", .time = "02: 05"},
        {.label = "tab before the hour", .time = "\t02:05"},
        {.label = "space after the minute", .time = "02:05 ", .due = false},
        {.label = "space before the colon", .time = "02 :05", .due = false},
        {.label = "seconds given", .time = "02:05:00", .due = false},
        {.label = "hour 24", .time = "24:00", .at = utc(2026, 2, 28, 23, 0), .due = false},
        {.label = "minute 60", .time = "02:60", .at = utc(2026, 3, 1, 2, 0), .due = false},
        {.label = "three-digit minute", .time = "02:005", .due = false},
        {.label = "empty time", .time = "", .due = false},
        {.label = "midnight", .time = "00:00", .at = utc(2026, 2, 28, 23, 0)},
        {.label = "UTC clock time is not local", .time = "01:05", .due = false},
        {.label = "frequency Daily", .frequency = "Daily", .due = false},
        {.label = "frequency with a space", .frequency = "daily ", .due = false},
        {.label = "frequency hourly", .frequency = "hourly", .due = false},
        {.label = "daily ignores the days", .day_of_week = 3, .day_of_month = 17},
        {.label = "weekly Sunday on a Sunday", .frequency = "weekly", .day_of_week = 0},
        {.label = "weekly Monday on a Sunday",
         .frequency = "weekly",
         .day_of_week = 1,
         .due = false},
        {.label = "weekly Monday on a Monday",
         .frequency = "weekly",
         .day_of_week = 1,
         .at = sunday + 24h},
        {.label = "weekly Saturday", .frequency = "weekly", .day_of_week = 6, .at = sunday - 24h},
        {.label = "weekly 7", .frequency = "weekly", .day_of_week = 7, .due = false},
        {.label = "weekly -1", .frequency = "weekly", .day_of_week = -1, .due = false},
        {.label = "weekly without a day", .frequency = "weekly", .due = false},
        {.label = "weekly ignores the day of month",
         .frequency = "weekly",
         .day_of_week = 0,
         .day_of_month = 15},
        {.label = "monthly 1st", .frequency = "monthly", .day_of_month = 1},
        {.label = "monthly ignores the weekday",
         .frequency = "monthly",
         .day_of_week = 4,
         .day_of_month = 1},
        {.label = "monthly 31 on 31 March",
         .frequency = "monthly",
         .day_of_month = 31,
         .at = utc(2026, 3, 31, 0, 5)},
        {.label = "monthly 31 on 30 April",
         .frequency = "monthly",
         .day_of_month = 31,
         .at = utc(2026, 4, 30, 0, 5),
         .due = false},
        {.label = "monthly 29 on 28 February",
         .frequency = "monthly",
         .day_of_month = 29,
         .at = utc(2026, 2, 28, 1, 5),
         .due = false},
        {.label = "monthly 29 in a leap year",
         .frequency = "monthly",
         .day_of_month = 29,
         .at = utc(2028, 2, 29, 1, 5)},
        {.label = "monthly 0", .frequency = "monthly", .day_of_month = 0, .due = false},
        {.label = "monthly 32", .frequency = "monthly", .day_of_month = 32, .due = false},
        {.label = "monthly without a day", .frequency = "monthly", .due = false},
        {.label = "the local date decides the day: 00:30 on the 1st is 23:30Z the day before",
         .time = "00:30",
         .frequency = "monthly",
         .day_of_month = 1,
         .at = utc(2026, 2, 28, 23, 30)},
        // A last run before the due time is a run for an earlier one; at or after it, the run for
        // this one.
        {.label = "last run 100 s before", .last_run = "2026-03-01T02:03:20+01:00"},
        {.label = "last run at the due time",
         .last_run = "2026-03-01T02:05:00+01:00",
         .due = false},
        {.label = "last run 3 s after the due time",
         .last_run = "2026-03-01T02:05:03+01:00",
         .at = sunday + 30s,
         .due = false},
        {.label = "last run 1 ns before the due time",
         .last_run = "2026-03-01T02:04:59.999999999+01:00"},
        {.label = "last run in Z form after the due time",
         .last_run = "2026-03-01T01:05:00.5Z",
         .at = sunday + 1s,
         .due = false},
        {.label = "last run with z, t and a space",
         .last_run = "2026-03-01 01:05:00z",
         .at = sunday + 1s,
         .due = false},
        {.label = "last run with t",
         .last_run = "2026-03-01t01:05:00.999999999Z",
         .at = sunday + 2s,
         .due = false},
        {.label = "last run in another offset",
         .last_run = "2026-03-01T06:35:00+05:30",
         .at = sunday + 1s,
         .due = false},
        // A clock that ran ahead and was set back: the run it made does not block this one.
        {.label = "last run in the future", .last_run = "2026-03-01T02:30:00+01:00"},
        {.label = "last run a day in the future", .last_run = "2026-03-02T02:05:04+01:00"},
        {.label = "last run 0.5 s in the future", .last_run = "2026-03-01T02:05:00.5+01:00"},
        {.label = "last run yesterday", .last_run = "2026-02-28T02:05:00.123+01:00"},
        {.label = "last run without an offset is ignored", .last_run = "2026-03-01T02:05:10"},
        {.label = "last run that is no time is ignored", .last_run = "yesterday"},
        {.label = "last run empty is ignored", .last_run = ""},
        {.label = "last run 13th month is ignored", .last_run = "2026-13-01T02:05:10+01:00"},
        {.label = "fall-back day, first 02:30 (CEST)",
         .time = "02:30",
         .at = utc(2026, 10, 25, 0, 30)},
        {.label = "fall-back day, second 02:30 (CET)",
         .time = "02:30",
         .at = utc(2026, 10, 25, 1, 30)},
        {.label = "fall-back day, second 02:30 an hour after the first run",
         .time = "02:30",
         .last_run = "2026-10-25T02:30:04+02:00",
         .at = utc(2026, 10, 25, 1, 30)},
        {.label = "summer time: 02:05 is 00:05Z", .at = utc(2026, 7, 1, 0, 5)},
    };
    auto zone = test::berlin();
    for (const auto& c : cases) {
        // Only frequency, time, the two days and last_run vary between cases; the other fields are
        // the same for every row.
        ScheduleRow schedule{.id = 1,
                             .name = "n",
                             .databases = "shop",
                             .frequency = c.frequency,
                             .time = c.time,
                             .day_of_week = c.day_of_week,
                             .day_of_month = c.day_of_month,
                             .is_active = 1,
                             .last_run = c.last_run};
        // Only whether a due instant comes back is compared, not which one; the label names the
        // case that failed.
        EXPECT_EQ(due_time(schedule, PassClock(*zone, c.at, c.at - 1min)).has_value(), c.due)
            << c.label;
    }
}

// Berlin skips from 02:00 to 03:00 local on 29 March 2026, so 02:30 never occurs that day. The
// first loop makes a pass every minute from 23:00 local on the 28th to 01:00 local on the 30th and
// finds nothing due: the skipped time is not moved to 03:30 or to any other minute.
TEST(DueTime, A0230ScheduleNeverRunsOnTheSpringForwardDay) {
    auto zone = test::berlin();
    ScheduleRow schedule{.frequency = "daily", .time = "02:30"};
    int due = 0;
    for (Instant at = utc(2026, 3, 28, 22, 0); at < utc(2026, 3, 29, 23, 0); at += 1min)
        due += due_time(schedule, PassClock(*zone, at, at - 1min)) ? 1 : 0;
    EXPECT_EQ(due, 0);
    // The day before it runs once.
    for (Instant at = utc(2026, 3, 27, 23, 0); at < utc(2026, 3, 28, 23, 0); at += 1min)
        due += due_time(schedule, PassClock(*zone, at, at - 1min)) ? 1 : 0;
    // `due` keeps its count from the first loop, so 1 means exactly one due pass over the local
    // day of 28 March, at 01:30Z, which is 02:30 CET.
    EXPECT_EQ(due, 1);
}

// latest_due_time looks back from the clock, the clock itself included, for the newest instant
// whose Berlin wall time and day match the schedule. Monthly 31 at 00:00, seen from 15 April,
// finds 31 March 00:00 CEST, which is 30 March 22:00Z. Seen from 5 May, that day is more than 32
// days back and nothing comes. On the fall-back day it takes whichever 02:30 last passed. On the
// spring-forward day it falls back to 28 March 02:30 CET, 01:30Z.
TEST(LatestDueTime, IsTheLastWallClockMatchAtOrBeforeTheClock) {
    auto zone = test::berlin();
    struct Case {
        std::string label;
        ScheduleRow schedule;
        Instant clock;
        // Nothing when no match lies within the look-back, or when the time or the day does not
        // read.
        std::optional<Instant> latest;
    };
    const std::vector<Case> cases{
        {"daily, later today",
         {.frequency = "daily", .time = "09:00"},
         utc(2026, 3, 1, 1, 5),
         utc(2026, 2, 28, 8, 0)},
        {"daily, the clock on the minute",
         {.frequency = "daily", .time = "02:05"},
         utc(2026, 3, 1, 1, 5),
         utc(2026, 3, 1, 1, 5)},
        {"weekly Wednesday, from Sunday",
         {.frequency = "weekly", .time = "12:00", .day_of_week = 3},
         utc(2026, 3, 1, 1, 5),
         utc(2026, 2, 25, 11, 0)},
        {"monthly 31, from 15 April",
         {.frequency = "monthly", .time = "00:00", .day_of_month = 31},
         utc(2026, 4, 15, 0, 0),
         utc(2026, 3, 30, 22, 0)},
        {"monthly 31, from 5 May: beyond the 32 days looked back",
         {.frequency = "monthly", .time = "00:00", .day_of_month = 31},
         utc(2026, 5, 5, 0, 0),
         std::nullopt},
        {"fall-back day between the two 02:30s: the first",
         {.frequency = "daily", .time = "02:30"},
         utc(2026, 10, 25, 1, 0),
         utc(2026, 10, 25, 0, 30)},
        {"fall-back day after the second 02:30",
         {.frequency = "daily", .time = "02:30"},
         utc(2026, 10, 25, 1, 31),
         utc(2026, 10, 25, 1, 30)},
        {"spring-forward day: the skipped 02:30 is yesterday's",
         {.frequency = "daily", .time = "02:30"},
         utc(2026, 3, 29, 10, 0),
         utc(2026, 3, 28, 1, 30)},
        {"a time that does not read",
         {.frequency = "daily", .time = "2:30pm"},
         utc(2026, 3, 1, 1, 5),
         std::nullopt},
        {"a weekday out of range",
         {.frequency = "weekly", .time = "02:30", .day_of_week = 7},
         utc(2026, 3, 1, 1, 5),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latest_due_time(c.schedule, *zone, c.clock), c.latest) << c.label;
}

// What a pass runs after the clock jumped: a machine asleep, a first pass after the program was
// closed, a clock that ran ahead and was set back.
TEST(DueTime, MakesUpOneMissedDueTimeOfLessThanAPeriod) {
    auto zone = test::berlin();
    struct Case {
        std::string label;
        ScheduleRow schedule;
        // None stands for a first pass after the program started; otherwise this is the previous
        // pass's instant.
        std::optional<Instant> last_clock;
        Instant clock;
        // The missed or current due instant the pass should run, or nothing.
        std::optional<Instant> due;
        // A last_run at exactly this instant does not block the due time. Against a ran_ahead of
        // 01:00:04Z, a last_run of 01:00:11Z does block it.
        std::optional<Instant> ran_ahead = std::nullopt;
    };
    // 02:00 CET is 01:00Z, so each made-up due time below is that instant on the day it fell.
    const ScheduleRow nightly{.frequency = "daily", .time = "02:00"};
    // Takes the row by value, so each case gets its own copy with its own last_run.
    auto with_last_run = [](ScheduleRow row, std::string last_run) {
        row.last_run = std::move(last_run);
        return row;
    };
    // Only the latest due time since the previous pass is made up, and only once: three days
    // asleep still give one run. It must also lie less than a period back. A monthly 31 missed on
    // 31 January is 27 days before 27 February and runs, but it is 29 days before 1 March and does
    // not. On a first pass the last run decides: yesterday's or a week-old one makes up today's
    // 02:00, today's blocks it, and none at all leaves only the pass's own minute.
    const std::vector<Case> cases{
        {"asleep from 01:00 to 08:00: 02:00 runs at waking", nightly, utc(2026, 3, 1, 0, 0),
         utc(2026, 3, 1, 7, 0), utc(2026, 3, 1, 1, 0)},
        {"asleep for three days: the latest 02:00 only", nightly, utc(2026, 2, 26, 0, 0),
         utc(2026, 3, 1, 7, 0), utc(2026, 3, 1, 1, 0)},
        {"asleep across it but it ran since (another instance)",
         with_last_run(nightly, "2026-03-01T02:00:02+01:00"), utc(2026, 3, 1, 0, 0),
         utc(2026, 3, 1, 7, 0), std::nullopt},
        {"the pass after the one that made it up looks at it no more", nightly,
         utc(2026, 3, 1, 7, 0), utc(2026, 3, 1, 7, 1), std::nullopt},
        {"weekly Friday, asleep Thursday to Sunday",
         {.frequency = "weekly", .time = "20:00", .day_of_week = 5},
         utc(2026, 2, 26, 12, 0),
         utc(2026, 3, 1, 9, 0),
         utc(2026, 2, 27, 19, 0)},
        {"monthly 31 missed on 31 January, waking on 1 March: more than a month ago",
         {.frequency = "monthly", .time = "12:00", .day_of_month = 31},
         utc(2026, 1, 30, 12, 0),
         utc(2026, 3, 1, 12, 0),
         std::nullopt},
        {"monthly 31 missed on 31 January, waking on 27 February: within a month",
         {.frequency = "monthly", .time = "12:00", .day_of_month = 31},
         utc(2026, 1, 30, 12, 0),
         utc(2026, 2, 27, 12, 0),
         utc(2026, 1, 31, 11, 0)},
        {"first pass after the program was closed: last run the day before",
         with_last_run(nightly, "2026-02-28T02:00:04+01:00"), std::nullopt, utc(2026, 3, 1, 9, 0),
         utc(2026, 3, 1, 1, 0)},
        {"first pass, last run a week before: the latest due time only",
         with_last_run(nightly, "2026-02-22T02:00:04+01:00"), std::nullopt, utc(2026, 3, 1, 9, 0),
         utc(2026, 3, 1, 1, 0)},
        {"first pass, it ran today", with_last_run(nightly, "2026-03-01T02:00:04+01:00"),
         std::nullopt, utc(2026, 3, 1, 9, 0), std::nullopt},
        {"first pass, never ran: its own minute only", nightly, std::nullopt, utc(2026, 3, 1, 9, 0),
         std::nullopt},
        {"first pass, never ran, on its minute", nightly, std::nullopt, utc(2026, 3, 1, 1, 0, 30),
         utc(2026, 3, 1, 1, 0)},
        {"the clock set back a day: the pass after tests its own minute",
         with_last_run(nightly, "2026-03-02T02:00:04+01:00"), utc(2026, 3, 2, 9, 0),
         utc(2026, 3, 1, 9, 0), std::nullopt},
        {"then at 02:00: the run made while the clock was ahead does not block",
         with_last_run(nightly, "2026-03-02T02:00:04+01:00"), utc(2026, 3, 2, 0, 59),
         utc(2026, 3, 2, 1, 0, 10), utc(2026, 3, 2, 1, 0), utc(2026, 3, 2, 1, 0, 4)},
        {"a last run written since is the run for its due time",
         with_last_run(nightly, "2026-03-02T02:00:11+01:00"), utc(2026, 3, 2, 0, 59),
         utc(2026, 3, 2, 1, 0, 20), std::nullopt, utc(2026, 3, 2, 1, 0, 4)},
    };
    // ran_ahead is none unless a case sets it.
    for (const auto& c : cases)
        EXPECT_EQ(due_time(c.schedule, PassClock(*zone, c.clock, c.last_clock), c.ran_ahead), c.due)
            << c.label;
}

}  // namespace
}  // namespace tarnwick::services
