#include "services/scheduler/zone.h"

#include <date/tz.h>

#include <exception>

namespace tarnwick::services {

LocalReading TzZone::to_local(Instant instant) const {
    auto info = zone_.get_info(instant);
    return {LocalInstant{instant.time_since_epoch() + info.offset}, info.offset};
}

LocalReading UtcZone::to_local(Instant instant) const {
    return {LocalInstant{instant.time_since_epoch()}, std::chrono::seconds{0}};
}

MachineZone machine_zone() {
    try {
        return {std::make_unique<TzZone>(*date::current_zone()), {}};
    } catch (const std::exception& error) {
        return {std::make_unique<UtcZone>(), error.what()};
    }
}

}  // namespace tarnwick::services
