#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "app.h"
#include "services/scheduler/environment.h"
#include "services/scheduler/store.h"

namespace tarnwick::services {

// What one pass leaves for the next: the clock it took, so the next pass runs what fell due in
// between (minutes of drift, a long dump, a night asleep) and nothing a pass before looked at.
struct PassMemory {
    std::optional<Instant> last_clock;
    // By schedule id: a `last_run` that a pass found after its clock, so written while the clock
    // ran ahead. It blocks nothing as long as it stays, also once the clock has caught up with it.
    std::map<std::int32_t, Instant> ran_ahead;
};

// One pass over an open store: reads the active schedules and the settings, and runs each
// schedule that has a due time for this pass (due_time), once, in the store's order. The error (a
// query, a row that does not decode, a history row or last-run time that could not be stored)
// ends the pass.
[[nodiscard]] std::expected<void, std::string> run_due_schedules(
    AppHandle& app, Store& store, const SchedulerEnvironment& environment, PassMemory& memory);

}  // namespace tarnwick::services
