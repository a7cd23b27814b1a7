#include "services/scheduler/zone.h"

#include <date/tz.h>

#include <exception>

namespace tarnwick::services {

LocalReading TzZone::to_local(Instant instant) const {
    auto info = zone_.get_info(instant);
    return {LocalInstant{instant.time_since_epoch() + info.offset}, info.offset};
}

LocalMatches TzZone::to_instants(date::local_seconds local) const {
    auto info = zone_.get_info(local);
    auto at = [&](const date::sys_info& rules) {
        return Instant{local.time_since_epoch() - rules.offset};
    };
    switch (info.result) {
        case date::local_info::unique:
            return {1, {at(info.first)}};
        case date::local_info::ambiguous:
            return {2, {at(info.first), at(info.second)}};
        default:
            return {};
    }
}

LocalReading UtcZone::to_local(Instant instant) const {
    return {LocalInstant{instant.time_since_epoch()}, std::chrono::seconds{0}};
}

LocalMatches UtcZone::to_instants(date::local_seconds local) const {
    return {1, {Instant{local.time_since_epoch()}}};
}

MachineZone machine_zone() {
    try {
        return {std::make_unique<TzZone>(*date::current_zone()), {}};
    } catch (const std::exception& error) {
        return {std::make_unique<UtcZone>(), error.what()};
    }
}

}  // namespace tarnwick::services
