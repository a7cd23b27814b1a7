#include "services/scheduler/pass.h"

#include <algorithm>

#include "services/scheduler/backup_run.h"
#include "services/scheduler/due.h"

namespace tarnwick::services {

namespace {

// Every row of `query` decoded; the rows that `keep` accepts are kept. One row that does not
// decode fails the whole query.
template <typename Row, typename Decode, typename Keep>
std::expected<std::vector<Row>, std::string> fetch_decoded(Store& store, const std::string& query,
                                                           Decode decode, Keep keep) {
    std::vector<Row> decoded;
    auto read = store.each_row(query, [&](const StoreRow& row) -> std::expected<void, std::string> {
        auto one = decode(row);
        if (!one) return std::unexpected(one.error());
        if (keep(*one)) decoded.push_back(std::move(*one));
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return decoded;
}

// Whether the schedule's time of day is one of the pass's minutes; a schedule whose time is none
// of them cannot be due in this pass.
bool at_one_of(const ScheduleRow& schedule, const std::vector<LocalMinute>& minutes) {
    auto wanted = read_time_of_day(schedule.time);
    return wanted && std::any_of(minutes.begin(), minutes.end(), [&](const LocalMinute& minute) {
               return minute.hour == wanted->hour && minute.minute == wanted->minute;
           });
}

}  // namespace

std::expected<void, std::string> run_due_schedules(AppHandle& app, Store& store,
                                                   const SchedulerEnvironment& environment,
                                                   PassMemory& memory) {
    // The clock is taken before the schedules are read, so that only the schedules of the pass's
    // minutes need to be kept; every active row is still decoded.
    const Clock& clock = *environment.clock;
    Instant pass_clock = clock.now();
    std::vector<LocalMinute> minutes;
    for (Instant minute : pass_minutes(memory.last_clock, pass_clock))
        minutes.push_back(local_minute(environment.zone->to_local(minute).time));
    memory.last_clock = pass_clock;

    auto schedules = fetch_decoded<ScheduleRow>(
        store, "SELECT * FROM schedules WHERE is_active = 1", decode_schedule_row,
        [&minutes](const ScheduleRow& schedule) { return at_one_of(schedule, minutes); });
    if (!schedules) return std::unexpected(schedules.error());

    auto setting_rows =
        fetch_decoded<SettingRow>(store, "SELECT * FROM settings", decode_setting_row,
                                  [](const SettingRow&) { return true; });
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
