#include "services/scheduler/pass.h"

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

}  // namespace

std::expected<void, std::string> run_due_schedules(AppHandle& app, Store& store,
                                                   const SchedulerEnvironment& environment,
                                                   PassMemory& memory) {
    // The clock is taken before the schedules are read, so that only the due schedules need to
    // be kept; every active row is still decoded. Which due time a schedule runs for depends on
    // this clock and the last pass's alone, so a run that outlasts a minute changes nothing for
    // the schedules after it.
    const PassClock pass(*environment.zone, environment.clock->now(), memory.last_clock);
    memory.last_clock = pass.clock;
    // Kept for the schedules whose last_run is still one found ahead of a clock.
    std::map<std::int32_t, Instant> ran_ahead;

    auto schedules = fetch_decoded<ScheduleRow>(
        store, "SELECT * FROM schedules WHERE is_active = 1", decode_schedule_row,
        [&](const ScheduleRow& schedule) {
            std::optional<Instant> ahead;
            if (auto found = memory.ran_ahead.find(schedule.id); found != memory.ran_ahead.end())
                ahead = found->second;
            auto last_run = schedule.last_run ? read_rfc3339(*schedule.last_run) : std::nullopt;
            if (last_run && (*last_run > pass.clock || last_run == ahead))
                ran_ahead[schedule.id] = *last_run;
            return due_time(schedule, pass, ahead).has_value();
        });
    if (!schedules) return std::unexpected(schedules.error());
    memory.ran_ahead = std::move(ran_ahead);

    auto setting_rows =
        fetch_decoded<SettingRow>(store, "SELECT * FROM settings", decode_setting_row,
                                  [](const SettingRow&) { return true; });
    if (!setting_rows) return std::unexpected(setting_rows.error());
    SchedulerSettings settings = scheduler_settings(*setting_rows);
    if (settings.backup_path.empty()) return {};

    for (const auto& schedule : *schedules) {
        if (auto ran = run_scheduled_backup(app, store, settings, schedule, environment); !ran)
            return ran;
    }
    return {};
}

}  // namespace tarnwick::services
