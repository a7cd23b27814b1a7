#include "services/scheduler/due.h"

#include <gtest/gtest.h>

#include "scheduler_double.h"

namespace tarnwick::services {
namespace {

using namespace std::chrono_literals;
using test::utc;

struct DueCase {
    std::string label{};
    std::string time = "02:05";
    std::string frequency = "daily";
    std::optional<std::int32_t> day_of_week{};
    std::optional<std::int32_t> day_of_month{};
    std::optional<std::string> last_run{};
    // The pass's instant; Europe/Berlin is one hour ahead in winter, two in summer.
    Instant at = utc(2026, 3, 1, 1, 5);  // Sunday 02:05 local
    bool due = true;
};

TEST(IsDue, FollowsTheRuleInBerlinLocalTime) {
    const Instant sunday = utc(2026, 3, 1, 1, 5);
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
        {.label = "last run 100 s ago", .last_run = "2026-03-01T02:03:20+01:00", .due = false},
        {.label = "last run 119.9 s ago", .last_run = "2026-03-01T02:03:00.1+01:00", .due = false},
        {.label = "last run 120 s ago", .last_run = "2026-03-01T02:03:00+01:00"},
        {.label = "last run in Z form 60 s ago", .last_run = "2026-03-01T01:04:00Z", .due = false},
        {.label = "last run with z, t and a space",
         .last_run = "2026-03-01 01:04:00z",
         .due = false},
        {.label = "last run with t", .last_run = "2026-03-01t01:04:00.999999999Z", .due = false},
        {.label = "last run in another offset",
         .last_run = "2026-03-01T06:34:00+05:30",
         .due = false},
        {.label = "last run in the future", .last_run = "2026-03-01T02:30:00+01:00", .due = false},
        {.label = "last run 0.5 s in the future",
         .last_run = "2026-03-01T02:05:00.5+01:00",
         .due = false},
        {.label = "last run yesterday", .last_run = "2026-02-28T02:05:00.123+01:00"},
        {.label = "last run without an offset is ignored", .last_run = "2026-03-01T02:04:00"},
        {.label = "last run that is no time is ignored", .last_run = "yesterday"},
        {.label = "last run empty is ignored", .last_run = ""},
        {.label = "last run 13th month is ignored", .last_run = "2026-13-01T02:04:00+01:00"},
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
        ScheduleRow schedule{.id = 1,
                             .name = "n",
                             .databases = "shop",
                             .frequency = c.frequency,
                             .time = c.time,
                             .day_of_week = c.day_of_week,
                             .day_of_month = c.day_of_month,
                             .is_active = 1,
                             .last_run = c.last_run};
        EXPECT_EQ(is_due(schedule, zone->to_local(c.at).time, c.at), c.due) << c.label;
    }
}

TEST(IsDue, A0230ScheduleNeverRunsOnTheSpringForwardDay) {
    auto zone = test::berlin();
    ScheduleRow schedule{.frequency = "daily", .time = "02:30"};
    int due = 0;
    for (Instant at = utc(2026, 3, 28, 22, 0); at < utc(2026, 3, 29, 23, 0); at += 1min)
        due += is_due(schedule, zone->to_local(at).time, at) ? 1 : 0;
    EXPECT_EQ(due, 0);
    // The day before it runs once.
    for (Instant at = utc(2026, 3, 27, 23, 0); at < utc(2026, 3, 28, 23, 0); at += 1min)
        due += is_due(schedule, zone->to_local(at).time, at) ? 1 : 0;
    EXPECT_EQ(due, 1);
}

}  // namespace
}  // namespace tarnwick::services
