#include "services/scheduler/zone.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

// ptz.h names hh_mm_ss unqualified under both `using namespace date` and `using namespace
// std::chrono`, which C++20 makes ambiguous; an alias of date's own, in date alone, settles it.
namespace date {
template <class Duration>
using ptz_hh_mm_ss = hh_mm_ss<Duration>;
}  // namespace date
#define hh_mm_ss ptz_hh_mm_ss
#include <date/ptz.h>
#undef hh_mm_ss

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>

namespace tarnwick::services {

namespace {

// Where the tz database's files are, and so the zone files that have a name in it.
constexpr std::string_view ZONE_FOLDER = "/usr/share/zoneinfo/";

template <typename Rules>
LocalReading read_local(const Rules& rules, Instant instant) {
    auto info = rules.get_info(instant);
    return {LocalInstant{instant.time_since_epoch() + info.offset}, info.offset};
}

template <typename Rules>
LocalMatches find_instants(const Rules& rules, date::local_seconds local) {
    auto info = rules.get_info(local);
    auto at = [&](const date::sys_info& found) {
        return Instant{local.time_since_epoch() - found.offset};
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

// A TZ value that is a POSIX rule rather than a zone's name.
class PosixZone final : public Zone {
  public:
    explicit PosixZone(Posix::time_zone rules) : rules_(std::move(rules)) {}
    [[nodiscard]] LocalReading to_local(Instant instant) const override {
        return read_local(rules_, instant);
    }
    [[nodiscard]] LocalMatches to_instants(date::local_seconds local) const override {
        return find_instants(rules_, local);
    }

  private:
    Posix::time_zone rules_;
};

const date::time_zone* find_zone(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The tz database's name of a zone file, through the links that lead to it; empty for a file
// outside the database.
std::string name_of_zone_file(const std::string& path) {
    std::error_code error;
    for (const auto& candidate :
         {std::filesystem::path(path), std::filesystem::canonical(path, error)}) {
        std::string text = candidate.string();
        if (text.starts_with(ZONE_FOLDER) && find_zone(text.substr(ZONE_FOLDER.size())))
            return text.substr(ZONE_FOLDER.size());
    }
    return {};
}

MachineZone machines_own_zone() {
    try {
        return {std::make_unique<TzZone>(*date::current_zone()), {}};
    } catch (const std::exception& error) {
        return {std::make_unique<UtcZone>(), error.what()};
    }
}

}  // namespace

LocalReading TzZone::to_local(Instant instant) const { return read_local(zone_, instant); }

LocalMatches TzZone::to_instants(date::local_seconds local) const {
    return find_instants(zone_, local);
}

LocalReading UtcZone::to_local(Instant instant) const {
    return {LocalInstant{instant.time_since_epoch()}, std::chrono::seconds{0}};
}

LocalMatches UtcZone::to_instants(date::local_seconds local) const {
    return {1, {Instant{local.time_since_epoch()}}};
}

MachineZone zone_for_tz(const char* tz) {
    if (tz == nullptr) return machines_own_zone();
    std::string value = tz;
    if (value.empty()) return {std::make_unique<UtcZone>(), {}};
    // The C library reads the value the same way with and without the colon.
    std::string name = value.starts_with(':') ? value.substr(1) : value;
    if (name.empty()) return machines_own_zone();
    std::string zone_name = name.starts_with('/') ? name_of_zone_file(name) : name;
    if (const auto* zone = zone_name.empty() ? nullptr : find_zone(zone_name))
        return {std::make_unique<TzZone>(*zone), {}};
    if (!name.starts_with('/')) {
        try {
            return {std::make_unique<PosixZone>(Posix::time_zone(name)), {}};
        } catch (const std::exception&) {
            // Neither a zone nor a rule: said below.
        }
    }
    return {std::make_unique<UtcZone>(),
            fmt::format("TZ=\"{}\" names no time zone this program can read; local times are "
                        "read in UTC",
                        value)};
}

MachineZone machine_zone() { return zone_for_tz(std::getenv("TZ")); }

}  // namespace tarnwick::services
