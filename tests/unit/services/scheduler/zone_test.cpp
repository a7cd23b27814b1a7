/*
 * Checks machine_zone, which reads TZ, or the machine's own zone when TZ is unset or a colon
 * alone, and gives back a zone and a failure text. A TZ may be a zone name, a name after a colon,
 * a zone file path or a POSIX rule string. A value that names nothing readable gives UTC and a
 * failure saying so. The last test hands the zone to latest_due_time and due_time to show
 * schedules are read in it.
 */
#include "services/scheduler/zone.h"

#include <gtest/gtest.h>

#include "scheduler_double.h"
#include "services/scheduler/due.h"
#include "support/scoped_env.h"

namespace tarnwick::services {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using test::utc;

// Half a year apart, so a zone with daylight saving gives a different offset for each.
const Instant SUMMER = utc(2026, 7, 1, 12, 0);
const Instant WINTER = utc(2026, 1, 15, 12, 0);

TEST(ZoneForTz, FollowsTheCLibrarysRulesForTz) {
    struct Case {
        std::optional<std::string> tz;
        seconds summer;
        seconds winter;
        // False: a failure text and UTC offsets are expected.
        bool read = true;
    };
    // An empty TZ reads as UTC with no failure, while /etc/passwd, a file that is not a zone file,
    // fails like an unknown name.
    const std::vector<Case> cases{
        {"Europe/Berlin", hours(2), hours(1)},
        {":Europe/Berlin", hours(2), hours(1)},
        {"/usr/share/zoneinfo/Europe/Berlin", hours(2), hours(1)},
        {":/usr/share/zoneinfo/America/New_York", hours(-4), hours(-5)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", hours(2), hours(1)},
        {"JST-9", hours(9), hours(9)},
        {"", hours(0), hours(0)},
        {"Nowhere/Town", hours(0), hours(0), false},
        {"Garbage/Nowhere", hours(0), hours(0), false},
        {"/etc/passwd", hours(0), hours(0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)"));
        test::ScopedEnv tz("TZ", c.tz);
        auto zone = machine_zone();
        // The zone is never null, even when TZ cannot be read.
        ASSERT_NE(zone.zone, nullptr);
        EXPECT_EQ(zone.zone->to_local(SUMMER).offset, c.summer);
        EXPECT_EQ(zone.zone->to_local(WINTER).offset, c.winter);
        EXPECT_EQ(zone.failure.empty(), c.read) << zone.failure;
        if (!c.read) {
            EXPECT_EQ(zone.failure, "TZ=\"" + *c.tz +
                                        "\" names no time zone this program can read; local "
                                        "times are read in UTC");
        }
    }
}

TEST(ZoneForTz, WithoutTzOrWithAColonAloneTheMachinesZoneIsRead) {
    // The expected offsets come from the date library's view of the machine's zone.
    const auto& machine = *date::current_zone();
    for (const std::optional<std::string>& tz :
         {std::optional<std::string>{}, std::optional{std::string(":")}}) {
        test::ScopedEnv set("TZ", tz);
        auto zone = machine_zone();
        EXPECT_EQ(zone.failure, "");
        for (Instant at : {SUMMER, WINTER})
            EXPECT_EQ(zone.zone->to_local(at).offset, machine.get_info(at).offset);
    }
}

TEST(ZoneForTz, ASchedulesDueTimeIsReadInTheZoneTzNames) {
    test::ScopedEnv tz("TZ", "Europe/Berlin");
    ScheduleRow nightly;
    nightly.frequency = "daily";
    nightly.time = "02:05";
    nightly.is_active = 1;
    // 02:05 in Berlin is 01:05 UTC in winter and 00:05 UTC in summer.
    auto zone = machine_zone();
    // In winter 01:05Z is 02:05 in Berlin, so the due time is the very instant asked about.
    EXPECT_EQ(latest_due_time(nightly, *zone.zone, utc(2026, 3, 1, 1, 5)), utc(2026, 3, 1, 1, 5));
    // At 00:30Z in summer the day's 02:05 Berlin was 00:05Z, 25 minutes earlier.
    EXPECT_EQ(latest_due_time(nightly, *zone.zone, utc(2026, 7, 1, 0, 30)), utc(2026, 7, 1, 0, 5));
    // A pass clock in Berlin built from 01:05Z and 01:04Z finds the same 01:05Z due time.
    PassClock pass(*zone.zone, utc(2026, 3, 1, 1, 5), utc(2026, 3, 1, 1, 4));
    EXPECT_EQ(due_time(nightly, pass), utc(2026, 3, 1, 1, 5));
}

}  // namespace
}  // namespace tarnwick::services
