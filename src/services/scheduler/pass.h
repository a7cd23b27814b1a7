#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "host/app.h"
#include "services/scheduler/environment.h"
#include "services/scheduler/pass_failure.h"
#include "services/scheduler/store.h"

namespace tarnwick::services {

// What one pass leaves for the next: the clock of the last pass that read the schedules, so the
// next pass runs what fell due in between (minutes of drift, a long dump, a night asleep, passes
// that failed) and nothing a pass before looked at.
struct PassMemory {
    std::optional<Instant> last_clock;
    // The clock of the first pass of this process, while it and every pass after it failed: the
    // due times from its minute on are still to be looked at.
    std::optional<Instant> failed_since;
    // By schedule id: a `last_run` that a pass found after its clock, so written while the clock
    // ran ahead. It blocks nothing as long as it stays, also once the clock has caught up with it.
    std::map<std::int32_t, Instant> ran_ahead;
    // Whether a pass of this process has found the store: one that is gone after that was
    // deleted while the program ran, not yet to be made by the pages.
    bool store_seen = false;
};

// One pass over an open store: reads the active schedules and the settings, and runs each
// schedule that has a due time for this pass (due_time), once, in the store's order. A read that
// meets another program's lock is tried again (environment.lock_retry). A read that fails (the
// store, or a row that does not decode) ends the pass and looks at no due time: the next pass
// that reads them runs what fell due meanwhile. A run whose history row or last-run time could
// not be stored does not keep the later schedules from running, and the pass answers the first
// such failure.
[[nodiscard]] std::expected<void, PassFailure> run_due_schedules(
    AppHandle& app, Store& store, const SchedulerEnvironment& environment, PassMemory& memory);

// Opens the store of `connection_text` (the open tried again while another program holds its
// lock) and makes one pass over it. Nothing to do, and success, when there is no store file yet;
// a failure when the file a pass before found is gone. An open that fails looks at no due time,
// as a failed read.
[[nodiscard]] std::expected<void, PassFailure> pass_over_store(
    AppHandle& app, const std::string& connection_text, const SchedulerEnvironment& environment,
    PassMemory& memory, int busy_timeout_ms = store::BUSY_TIMEOUT_MS);

}  // namespace tarnwick::services
