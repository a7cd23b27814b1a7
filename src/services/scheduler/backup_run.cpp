#include "services/scheduler/backup_run.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "services/scheduler/lock_retry.h"
#include "services/scheduler/stamps.h"
#include "text/ascii.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;

constexpr const char* INSERT_BACKUP =
    "INSERT INTO backups (database_name, databases, backup_type, timestamp, file_size, status, "
    "file_path, trigger_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* UPDATE_LAST_RUN = "UPDATE schedules SET last_run = ? WHERE id = ?";
// The row this run just inserted: the latest that names its dump, whose name was free.
constexpr const char* UPDATE_RECORDED_FILE =
    "UPDATE backups SET file_path = ?, file_size = ? WHERE id = (SELECT MAX(id) FROM backups "
    "WHERE file_path = ?)";

// Whole lines, out at once: the lines are the scheduler's only record.
void print_line(std::FILE* stream, const std::string& line) {
    fmt::print(stream, "{}\n", line);
    std::fflush(stream);
}

std::int64_t size_or_zero(const fs::path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

bool exists_at_all(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

void remove_quietly(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
}

struct Outcome {
    std::string status;
    std::string file_path;
    std::int64_t file_size = 0;
};

std::expected<void, std::string> insert_row(Store& store, const std::string& stem,
                                            const ScheduleRow& schedule,
                                            const std::string& backup_type,
                                            const std::string& stamp, const Outcome& outcome) {
    return store.execute(INSERT_BACKUP,
                         {stem, schedule.databases, backup_type, stamp, outcome.file_size,
                          outcome.status, outcome.file_path, std::string("scheduled")});
}

// A notification that cannot be shown is no reason to stop the other schedules.
void notify(AppHandle& app, const std::string& title, const std::string& body) {
    if (auto shown = app.notify(title, body); !shown)
        print_line(stderr, fmt::format("Scheduled backup notification failed: {}", shown.error()));
}

}  // namespace

std::vector<std::string> schedule_databases(std::string_view databases) {
    std::vector<std::string> names;
    for (auto piece : text::split(databases, ',')) names.emplace_back(text::trim(piece));
    return names;
}

std::string backup_stem(const std::vector<std::string>& databases) {
    return databases.size() == 1 ? databases.front() : std::string("multiple_dbs");
}

std::string file_name_stem(std::string_view stem) {
    std::string safe(stem);
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
    return safe;
}

fs::path free_dump_path(const fs::path& folder, const std::string& stem, const std::string& stamp) {
    for (unsigned suffix = 0;; ++suffix) {
        std::string name = suffix == 0 ? fmt::format("{}_{}.sql", stem, stamp)
                                       : fmt::format("{}_{}_{}.sql", stem, stamp, suffix);
        fs::path candidate = folder / name;
        if (!exists_at_all(candidate) && !exists_at_all(fs::path(candidate.string() + ".gz")))
            return candidate;
    }
}

std::expected<void, PassFailure> run_scheduled_backup(AppHandle& app, Store& store,
                                                      const SchedulerSettings& settings,
                                                      const ScheduleRow& schedule,
                                                      const SchedulerEnvironment& environment) {
    print_line(stdout, fmt::format("Running scheduled backup: {}", schedule.name));
    auto databases = schedule_databases(schedule.databases);
    auto started = environment.zone->to_local(environment.clock->now());
    std::string stem = backup_stem(databases);
    fs::path dump_path =
        free_dump_path(settings.backup_path, file_name_stem(stem), file_stamp(started.time));
    std::string backup_type = schedule.backup_type.value_or("sql");

    ConnectionValues connection{settings.host, settings.port, settings.user, settings.password};
    auto dumped = environment.dump(connection, databases, dump_path.string());
    auto completion = [&environment] {
        return completion_stamp(environment.zone->to_local(environment.clock->now()));
    };
    // Another program's lock on the store must not leave this run unrecorded while waiting a
    // little longer would do.
    auto retried = [&](const std::function<std::expected<void, std::string>()>& attempt) {
        return with_lock_retry(store, environment.lock_retry, attempt);
    };
    auto store_row = [&](const std::string& stamp, const Outcome& outcome) {
        return retried(
            [&] { return insert_row(store, stem, schedule, backup_type, stamp, outcome); });
    };

    if (!dumped) {
        print_line(stderr, fmt::format("Scheduled backup failed: {}", dumped.error()));
        // The dump removes its own partial file and never wrote the dump path: whatever stands
        // there now is somebody else's.
        Outcome outcome{fmt::format("Failed: {}", dumped.error()), std::string(), 0};
        auto inserted = store_row(completion(), outcome);
        notify(app, "Scheduled Backup Failed",
               fmt::format("Backup for {} failed: {}", schedule.name, dumped.error()));
        if (!inserted) {
            return std::unexpected(
                PassFailure{std::string(RECORD_NOT_STORED),
                            fmt::format("The failed backup of {} could not be recorded: {}",
                                        schedule.name, inserted.error())});
        }
        emit_backup_finished(app);
        return {};
    }

    // The complete dump is recorded before it is compressed, so that a run killed during the
    // compression leaves its dump recorded: the start-up sweep takes only the partial ".gz" away.
    Outcome outcome{"Success", dump_path.string(), size_or_zero(dump_path)};
    std::string stamp = completion();
    auto inserted = store_row(stamp, outcome);
    std::expected<void, std::string> updated;
    if (inserted) {
        updated = retried([&] {
            return store.execute(UPDATE_LAST_RUN, {stamp, std::int64_t{schedule.id}});
        });
    }
    // A row that was never stored has nothing to name.
    auto name_compressed_in_row =
        [&](const std::string& compressed) -> std::expected<void, std::string> {
        if (!inserted) return {};
        return retried([&] {
            return store.execute(UPDATE_RECORDED_FILE,
                                 {compressed, size_or_zero(compressed), dump_path.string()});
        });
    };
    if (settings.compress_backups && backup_type != "raw") {
        std::string compressed = dump_path.string() + ".gz";
        if (auto packed = environment.compress(dump_path.string(), compressed); !packed) {
            // The compression leaves no partial ".gz"; the dump beside it is the one recorded.
            print_line(stderr,
                       fmt::format("Scheduled backup compression failed: {}", packed.error()));
        } else if (auto moved = name_compressed_in_row(compressed); !moved) {
            // The row still names the dump, which stays the backup; the ".gz" nobody would find.
            remove_quietly(compressed);
            print_line(stderr,
                       fmt::format("Scheduled backup compression failed: {}", moved.error()));
        } else {
            // Only once the row names the ".gz": until then the dump is the recorded backup.
            remove_quietly(dump_path);
            outcome.file_path = compressed;
            outcome.file_size = size_or_zero(compressed);
        }
    }
    if (!inserted) {
        // The file is a good backup: the user is told where it is, never that it failed.
        PassFailure failure{
            std::string(RECORD_NOT_STORED),
            fmt::format("The backup {} was written, but its record could not be stored: {}",
                        outcome.file_path, inserted.error()),
            true};
        notify(app, "Scheduled Backup Not Recorded", failure.text);
        return std::unexpected(std::move(failure));
    }
    notify(app, "Scheduled Backup Success",
           fmt::format("Backup for {} completed successfully.", schedule.name));
    emit_backup_finished(app);
    if (!updated) {
        return std::unexpected(
            PassFailure{std::string(RECORD_NOT_STORED),
                        fmt::format("The last run of the schedule {} could not be stored: {}",
                                    schedule.name, updated.error())});
    }
    return {};
}

void emit_backup_finished(AppHandle& app) { app.emit("backup-finished", nullptr); }

}  // namespace tarnwick::services
