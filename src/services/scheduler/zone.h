#pragma once

#include <date/date.h>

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

// The time-zone rules the scheduler reads local times by, daylight saving included.
class Zone {
  public:
    virtual ~Zone() = default;
    [[nodiscard]] virtual LocalReading to_local(Instant instant) const = 0;
};

// A zone of the tz database.
class TzZone final : public Zone {
  public:
    explicit TzZone(const date::time_zone& zone) : zone_(zone) {}
    [[nodiscard]] LocalReading to_local(Instant instant) const override;

  private:
    const date::time_zone& zone_;
};

// UTC, for a machine whose own zone cannot be read.
class UtcZone final : public Zone {
  public:
    [[nodiscard]] LocalReading to_local(Instant instant) const override;
};

// The machine's zone, or UTC with the reason why the machine's could not be read.
struct MachineZone {
    std::unique_ptr<Zone> zone;
    std::string failure;  // empty when the machine's zone was read
};
[[nodiscard]] MachineZone machine_zone();

}  // namespace tarnwick::services
