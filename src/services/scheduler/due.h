#pragma once

#include <optional>
#include <string_view>

#include "services/scheduler/clock.h"
#include "services/scheduler/rows.h"
#include "services/scheduler/zone.h"

namespace tarnwick::services {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
};

// "%H:%M": white space allowed before each number, one or two digits each, nothing after the
// minute; hour 0 to 23, minute 0 to 59.
[[nodiscard]] std::optional<TimeOfDay> read_time_of_day(std::string_view text);

// RFC 3339 date and time with its offset: "T", "t" or a space between date and time, optional
// fractional seconds, "Z", "z" or a signed "hh:mm" offset.
[[nodiscard]] std::optional<Instant> read_rfc3339(std::string_view text);

// The latest instant at or before `clock` at which `schedule` was due: its time of day on the
// wall clock of `zone`, on a day its frequency names. None for a schedule that is never due (a
// time or frequency that does not read) or that had no due time in the 32 days before.
[[nodiscard]] std::optional<Instant> latest_due_time(const ScheduleRow& schedule, const Zone& zone,
                                                     Instant clock);

// A pass's clock as the due rule reads it, taken once for all the schedules of the pass: the
// instant, its reading on the zone's wall clock, the clock of this process's previous pass that
// read the schedules, and, while there was none, the clock of the first pass that failed.
struct PassClock {
    PassClock(const Zone& zone, Instant clock, std::optional<Instant> last_clock,
              std::optional<Instant> failed_since = std::nullopt);
    const Zone* zone;
    Instant clock;
    LocalInstant local;
    std::optional<Instant> last_clock;
    std::optional<Instant> failed_since;
};

// The due time the pass runs `schedule` for, if any: its latest due time, when that came after
// what bounds it and less than one period (a day, a week, a month) before the pass's clock. The
// bound: the previous pass's clock, so no due time is looked at by two passes while the passes'
// drift, a long dump, a machine asleep or passes that failed drop none; on the first pass the
// schedule's `last_run`, so one missed while the program did not run is made up; the minute of the
// first failed pass when the passes before this one all failed and there is no `last_run`; the
// pass's own minute when none applies (no `last_run`, a clock set back). A due time at or before
// `last_run` has had its run.
// A `last_run` after the clock, or equal to `ran_ahead` (one an earlier pass found after its
// clock), was written while the clock ran ahead: it counts as none, so it blocks nothing.
[[nodiscard]] std::optional<Instant> due_time(const ScheduleRow& schedule, const PassClock& pass,
                                              std::optional<Instant> ran_ahead = std::nullopt);

}  // namespace tarnwick::services
