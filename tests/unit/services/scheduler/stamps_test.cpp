/*
 * Checks the two texts made from a local time: completion_stamp, with date, time, fraction and
 * offset, and file_stamp, the date and time packed to the second. Each instant is first made local
 * through a Berlin zone, a UTC zone or Newfoundland, so the cases cover the offset as well as the
 * digits.
 */
#include "services/scheduler/stamps.h"

#include <gtest/gtest.h>

#include "scheduler_double.h"

namespace tarnwick::services {
namespace {

using namespace std::chrono_literals;
using test::utc;

TEST(CompletionStamp, WritesTheFewestFractionDigitsAndTheOffset) {
    struct Case {
        Instant at;
        std::string berlin;
        std::string utc;
    };
    // Fractions come in groups of three digits: 500ms stays .500, and 512345600ns keeps all nine
    // because its last group, 600ns, is not zero.
    const std::vector<Case> cases{
        {utc(2026, 3, 1, 1, 0, 3), "2026-03-01T02:00:03+01:00", "2026-03-01T01:00:03+00:00"},
        {utc(2026, 3, 1, 1, 0, 3, 512ms), "2026-03-01T02:00:03.512+01:00",
         "2026-03-01T01:00:03.512+00:00"},
        {utc(2026, 3, 1, 1, 0, 3, 500ms), "2026-03-01T02:00:03.500+01:00",
         "2026-03-01T01:00:03.500+00:00"},
        {utc(2026, 3, 1, 1, 0, 3, 512345us), "2026-03-01T02:00:03.512345+01:00",
         "2026-03-01T01:00:03.512345+00:00"},
        {utc(2026, 3, 1, 1, 0, 3, 512345600ns), "2026-03-01T02:00:03.512345600+01:00",
         "2026-03-01T01:00:03.512345600+00:00"},
        {utc(2026, 3, 1, 1, 0, 3, 1ns), "2026-03-01T02:00:03.000000001+01:00",
         "2026-03-01T01:00:03.000000001+00:00"},
        {utc(2026, 7, 1, 22, 30), "2026-07-02T00:30:00+02:00", "2026-07-01T22:30:00+00:00"},
    };
    // The same instant stamped in UTC gets +00:00 rather than Z.
    UtcZone utc_zone;
    auto berlin = test::berlin();
    for (const auto& c : cases) {
        // The July case crosses midnight: 22:30Z is 00:30 the next day in Berlin's summer, at
        // +02:00.
        EXPECT_EQ(completion_stamp(berlin->to_local(c.at)), c.berlin);
        EXPECT_EQ(completion_stamp(utc_zone.to_local(c.at)), c.utc);
    }
    // West of UTC, with a half hour.
    TzZone newfoundland(*date::locate_zone("America/St_Johns"));
    // In January St John's is 3h30 behind, so 12:00Z is 08:30 with a negative half-hour offset.
    EXPECT_EQ(completion_stamp(newfoundland.to_local(utc(2026, 1, 15, 12, 0))),
              "2026-01-15T08:30:00-03:30");
}

TEST(FileStamp, IsTheLocalDateAndTimeToTheSecond) {
    auto berlin = test::berlin();
    // The 999ms are cut, not rounded: 02:00:00.999 gives 020000.
    EXPECT_EQ(file_stamp(berlin->to_local(utc(2026, 3, 1, 1, 0, 0, 999ms)).time),
              "20260301_020000");
    // 23:59:59Z on the last day of the year is already 00:59:59 of the next year in Berlin.
    EXPECT_EQ(file_stamp(berlin->to_local(utc(2026, 12, 31, 23, 59, 59)).time), "20270101_005959");
}

}  // namespace
}  // namespace tarnwick::services
