#pragma once

#include <date/date.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "services/scheduler/clock.h"

namespace date {
class time_zone;
}

namespace tarnwick::services {

using LocalInstant = date::local_time<std::chrono::nanoseconds>;

// An instant as the wall clock of a zone shows it, with the zone's offset from UTC at that
// instant.
struct LocalReading {
    LocalInstant time;
    std::chrono::seconds offset{0};
};

// The instants at which the wall clock shows one local date and time: one, none (a time the
// clocks skip when they go forward) or two (a time they repeat when they go back), earliest first.
struct LocalMatches {
    int count = 0;
    std::array<Instant, 2> at{};
};

// The time-zone rules the scheduler reads local times by, daylight saving included.
class Zone {
  public:
    virtual ~Zone() = default;
    [[nodiscard]] virtual LocalReading to_local(Instant instant) const = 0;
    [[nodiscard]] virtual LocalMatches to_instants(date::local_seconds local) const = 0;
};

// A zone of the tz database.
class TzZone final : public Zone {
  public:
    explicit TzZone(const date::time_zone& zone) : zone_(zone) {}
    [[nodiscard]] LocalReading to_local(Instant instant) const override;
    [[nodiscard]] LocalMatches to_instants(date::local_seconds local) const override;

  private:
    const date::time_zone& zone_;
};

// UTC, for a machine whose own zone cannot be read.
class UtcZone final : public Zone {
  public:
    [[nodiscard]] LocalReading to_local(Instant instant) const override;
    [[nodiscard]] LocalMatches to_instants(date::local_seconds local) const override;
};

// The machine's zone as it is set now, or UTC with the reason why the machine's could not be read.
// Read anew at each call: the user may change it (a laptop that travels) while the program runs.
struct MachineZone {
    std::unique_ptr<Zone> zone;
    std::string failure;  // empty when the machine's zone was read
};
// The zone the C library would read local times by for this value of TZ, by its rules: unset
// (null), the machine's zone (/etc/localtime); empty, UTC; otherwise, after a leading ':' is
// dropped, a zone of the tz database by name or by the path of its file, else a POSIX rule such
// as "CET-1CEST,M3.5.0,M10.5.0/3" (where the rule's daylight-saving part is missing, the clocks
// never change); an empty name after the ':' means the machine's zone again. A value that is none
// of these, or a zone file outside the tz database, gives UTC with the reason, as the C library
// too falls back to UTC.
[[nodiscard]] MachineZone zone_for_tz(const char* tz);
// zone_for_tz with the process's TZ, so the scheduler reads times as the pages do.
[[nodiscard]] MachineZone machine_zone();

}  // namespace tarnwick::services
