#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app.h"
#include "services/scheduler/environment.h"
#include "services/scheduler/store.h"

namespace tarnwick::services {

// What one pass leaves for the next: the clock it took, so the next pass tests the minutes in
// between.
struct PassMemory {
    std::optional<Instant> last_clock;
};

// One pass over an open store: reads the active schedules and the settings, and runs each
// schedule that is due in one of the pass's minutes, once, in the store's order. The error (a
// query, a row that does not decode, a history row or last-run time that could not be stored)
// ends the pass.
[[nodiscard]] std::expected<void, std::string> run_due_schedules(
    AppHandle& app, Store& store, const SchedulerEnvironment& environment, PassMemory& memory);

}  // namespace tarnwick::services
