#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "services/scheduler/clock.h"
#include "services/scheduler/rows.h"
#include "services/scheduler/zone.h"

namespace tarnwick::services {

// The guard after a successful run: a schedule whose last run lies closer than this to the
// current instant (or in the future) is not due.
inline constexpr std::chrono::seconds LAST_RUN_GUARD{120};
// A pass looks back at most this many minutes.
inline constexpr int CATCH_UP_MINUTES = 60;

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

// A local date and time as the due rule compares it: hour, minute, weekday (Sunday 0) and day of
// the month. A pass breaks each of its minutes down once for all its schedules.
struct LocalMinute {
    int hour = 0;
    int minute = 0;
    int weekday = 0;
    int day = 1;
};
[[nodiscard]] LocalMinute local_minute(LocalInstant local);

// Whether `schedule` is due at the local date and time `local`; its last run is measured against
// `now`, the current instant.
[[nodiscard]] bool is_due(const ScheduleRow& schedule, LocalInstant local, Instant now);
[[nodiscard]] bool is_due(const ScheduleRow& schedule, const LocalMinute& local, Instant now);

// The instants whose local minutes a pass tests: every whole minute after the minute of the last
// pass's clock up to this one's, the latest CATCH_UP_MINUTES of them, oldest first; this clock
// alone on a first pass or when the clock has not moved forward.
[[nodiscard]] std::vector<Instant> pass_minutes(std::optional<Instant> last_clock, Instant clock);

}  // namespace tarnwick::services
