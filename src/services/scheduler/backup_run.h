#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "services/scheduler/environment.h"
#include "services/scheduler/pass_failure.h"
#include "services/scheduler/rows.h"
#include "services/scheduler/store.h"

namespace tarnwick::services {

// The schedule's `databases` split at every ",", each piece trimmed, empty pieces kept.
[[nodiscard]] std::vector<std::string> schedule_databases(std::string_view databases);

// The only name of a one-name list; "multiple_dbs" otherwise.
[[nodiscard]] std::string backup_stem(const std::vector<std::string>& databases);

// The stem as a file name may carry it: "/", "\", ":" and NUL become "_", so that no database
// name can put the file outside the backup folder.
[[nodiscard]] std::string file_name_stem(std::string_view stem);

// "{stem}_{stamp}.sql" in `folder`, or "{stem}_{stamp}_1.sql", "_2", ... when that file or its
// ".gz" already exists, so a scheduled backup never overwrites another.
[[nodiscard]] std::filesystem::path free_dump_path(const std::filesystem::path& folder,
                                                   const std::string& stem,
                                                   const std::string& stamp);

// Makes the backup of one due schedule, records it in the history, notifies the user and sends
// "backup-finished". A failed dump is recorded, not answered. A statement that meets another
// program's lock is tried again (environment.lock_retry). The failure answered is a history row
// or last-run time that could not be stored even so; a written backup whose row could not be
// stored is notified at once, naming its file.
[[nodiscard]] std::expected<void, PassFailure> run_scheduled_backup(
    AppHandle& app, Store& store, const SchedulerSettings& settings, const ScheduleRow& schedule,
    const SchedulerEnvironment& environment);

// Tells every window that a scheduled attempt has been recorded (payload null).
void emit_backup_finished(AppHandle& app);

}  // namespace tarnwick::services
