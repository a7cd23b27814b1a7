#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/database/mysql_client.h"
#include "services/scheduler/clock.h"
#include "services/scheduler/sleeper.h"
#include "services/scheduler/zone.h"

namespace tarnwick::services {

using DumpService = std::function<std::expected<std::string, std::string>(
    const ConnectionValues& connection, const std::vector<std::string>& databases,
    const std::string& result_path)>;
using CompressService = std::function<std::expected<void, std::string>(
    const std::string& source_path, const std::string& destination_path)>;

// Reads the zone local times are taken in; MachineZone's failure says why it fell back to UTC.
using ZoneReader = std::function<MachineZone()>;

// How a pass tries again a statement that met another program's lock on the store past the
// store's busy wait: `attempts` tries in all, `before_retry` (tests) called before each further
// one with the number of tries made.
struct LockRetry {
    int attempts = 3;
    std::function<void(int tried)> before_retry{};
};

// What the scheduler reads the time from, waits with and makes its backups with. The program
// uses the machine's clock and zone, the runtime's timers and the backup engine; tests hand in
// their own.
struct SchedulerEnvironment {
    std::shared_ptr<const Clock> clock;
    // The zone of the pass under way.
    std::shared_ptr<const Zone> zone;
    std::shared_ptr<Sleeper> sleeper;
    DumpService dump;
    CompressService compress;
    // When set, the loop reads the zone with it before each pass and puts it in `zone`, so a
    // change of the machine's zone counts from the next pass on.
    ZoneReader read_zone{};
    LockRetry lock_retry{};
};

// The engine's dump and compression services.
[[nodiscard]] DumpService engine_dump();
[[nodiscard]] CompressService engine_compress();

}  // namespace tarnwick::services
