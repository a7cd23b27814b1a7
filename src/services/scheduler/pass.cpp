#include "services/scheduler/pass.h"

#include <algorithm>

#include "services/scheduler/backup_run.h"
#include "services/scheduler/due.h"

namespace tarnwick::services {

namespace {

template <typename Row, typename Decode>
std::expected<std::vector<Row>, std::string> fetch_decoded(Store& store, const std::string& query,
                                                           Decode decode) {
    auto rows = store.fetch_all(query);
    if (!rows) return std::unexpected(rows.error());
    std::vector<Row> decoded;
    decoded.reserve(rows->size());
    for (const auto& row : *rows) {
        auto one = decode(row);
        if (!one) return std::unexpected(one.error());
        decoded.push_back(std::move(*one));
    }
    return decoded;
}

}  // namespace

std::expected<void, std::string> run_due_schedules(AppHandle& app, Store& store,
                                                   const SchedulerEnvironment& environment,
                                                   PassMemory& memory) {
    auto schedules = fetch_decoded<ScheduleRow>(
        store, "SELECT * FROM schedules WHERE is_active = 1", decode_schedule_row);
    if (!schedules) return std::unexpected(schedules.error());

    const Clock& clock = *environment.clock;
    Instant pass_clock = clock.now();
    std::vector<LocalMinute> minutes;
    for (Instant minute : pass_minutes(memory.last_clock, pass_clock))
        minutes.push_back(local_minute(environment.zone->to_local(minute).time));
    memory.last_clock = pass_clock;

    auto setting_rows =
        fetch_decoded<SettingRow>(store, "SELECT * FROM settings", decode_setting_row);
    if (!setting_rows) return std::unexpected(setting_rows.error());
    SchedulerSettings settings = scheduler_settings(*setting_rows);
    if (settings.backup_path.empty()) return {};

    for (const auto& schedule : *schedules) {
        // The last-run guard is measured against the instant of this test, after the runs
        // before it.
        Instant now = clock.now();
        bool due = std::any_of(minutes.begin(), minutes.end(), [&](const LocalMinute& minute) {
            return is_due(schedule, minute, now);
        });
        if (!due) continue;
        if (auto ran = run_scheduled_backup(app, store, settings, schedule, environment); !ran)
            return ran;
    }
    return {};
}

}  // namespace tarnwick::services
