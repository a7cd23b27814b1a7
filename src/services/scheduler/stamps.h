#pragma once

#include <string>

#include "services/scheduler/zone.h"

namespace tarnwick::services {

// "%Y%m%d_%H%M%S" of a local time, as scheduled file names carry it.
[[nodiscard]] std::string file_stamp(LocalInstant local);

// RFC 3339 of a local reading: fractional seconds left out when zero, else in 3, 6 or 9 digits
// (the fewest that hold them), then the offset as "+hh:mm" ("+00:00" for UTC, never "Z").
[[nodiscard]] std::string completion_stamp(const LocalReading& reading);

}  // namespace tarnwick::services
