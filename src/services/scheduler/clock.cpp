/*
 * Reads the machine's system clock as an Instant, cut to nanoseconds.
 */
#include "services/scheduler/clock.h"

namespace tarnwick::services {

Instant SystemClock::now() const {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace tarnwick::services
