#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "host/app.h"
#include "services/scheduler/environment.h"

namespace tarnwick::services {

// The wait before each pass, counted from the end of the one before.
inline constexpr std::chrono::seconds SCHEDULER_INTERVAL{60};

// Where the scheduler finds the local store: "backups.db" in the app-data folder, and the
// connection text "sqlite:{path}". Fails with "Failed to get app data dir" for an empty folder
// and "Failed to convert path to string" for a path that is not valid UTF-8.
struct StoreLocation {
    std::filesystem::path path;
    std::string connection_text;
};
[[nodiscard]] std::expected<StoreLocation, std::string> store_location(AppHandle& app);

// The scheduler's body: finds the store once, then waits SCHEDULER_INTERVAL, makes a pass and
// waits again, for the life of the process. Returns once the first wait is armed (or at once,
// with its line on standard error, when the store cannot be located).
void run_scheduler(AppHandle& app, SchedulerEnvironment environment);

// The machine's clock and zone, the zone read again before every pass of the loop (UTC, and one
// "Scheduler error: {}" line, when it cannot be read), the runtime's timers and the backup engine.
[[nodiscard]] SchedulerEnvironment machine_environment(AppHandle& app);

// The background task on a worker thread of the application's runtime, in the machine
// environment.
void scheduler_task(AppHandle& app);

// Starts scheduler_task. Returns at once; the scheduler runs until the process ends.
void start_scheduler(AppHandle& app);

}  // namespace tarnwick::services
