#include "services/scheduler/pass.h"

#include <fmt/format.h>

#include "services/scheduler/backup_run.h"
#include "services/scheduler/due.h"
#include "services/scheduler/lock_retry.h"

namespace tarnwick::services {

namespace {

// What a failed read of the store tells the user.
PassFailure read_failure(bool locked, const std::string& text) {
    if (locked)
        return {std::string(STORE_LOCKED),
                fmt::format("The backup store is locked by another program: {}", text)};
    return {std::string(STORE_UNREADABLE),
            fmt::format("The backup store cannot be read: {}", text)};
}

// Every row of `query` decoded; the rows that `keep` accepts are kept. One row that does not
// decode fails the whole query.
template <typename Row, typename Decode, typename Keep>
std::expected<std::vector<Row>, PassFailure> fetch_decoded(Store& store, const LockRetry& retry,
                                                           const std::string& query, Decode decode,
                                                           Keep keep) {
    std::vector<Row> decoded;
    std::optional<std::string> undecodable;
    auto read = with_lock_retry(store, retry, [&]() -> std::expected<void, std::string> {
        decoded.clear();
        return store.each_row(query, [&](const StoreRow& row) -> std::expected<void, std::string> {
            auto one = decode(row);
            if (!one) {
                undecodable = one.error();
                return std::unexpected(one.error());
            }
            if (keep(*one)) decoded.push_back(std::move(*one));
            return {};
        });
    });
    if (undecodable) return std::unexpected(PassFailure{std::string(PASS_FAILED), *undecodable});
    if (!read) return std::unexpected(read_failure(store.met_lock(), read.error()));
    return decoded;
}

// A pass that could not read what is due looks at no due time; before any pass of this process
// has read them, the first failed one's clock is where the due times still to run begin.
std::unexpected<PassFailure> failed_pass(PassMemory& memory, Instant clock, PassFailure failure) {
    if (!memory.last_clock && !memory.failed_since) memory.failed_since = clock;
    return std::unexpected(std::move(failure));
}

}  // namespace

std::expected<void, PassFailure> run_due_schedules(AppHandle& app, Store& store,
                                                   const SchedulerEnvironment& environment,
                                                   PassMemory& memory) {
    // The clock is taken before the schedules are read, so that only the due schedules need to
    // be kept; every active row is still decoded. Which due time a schedule runs for depends on
    // this clock and the last pass's alone, so a run that outlasts a minute changes nothing for
    // the schedules after it.
    const PassClock pass(*environment.zone, environment.clock->now(), memory.last_clock,
                         memory.failed_since);
    // Kept for the schedules whose last_run is still one found ahead of a clock.
    std::map<std::int32_t, Instant> ran_ahead;

    auto schedules = fetch_decoded<ScheduleRow>(
        store, environment.lock_retry, "SELECT * FROM schedules WHERE is_active = 1",
        decode_schedule_row, [&](const ScheduleRow& schedule) {
            std::optional<Instant> ahead;
            if (auto found = memory.ran_ahead.find(schedule.id); found != memory.ran_ahead.end())
                ahead = found->second;
            auto last_run = schedule.last_run ? read_rfc3339(*schedule.last_run) : std::nullopt;
            if (last_run && (*last_run > pass.clock || last_run == ahead))
                ran_ahead[schedule.id] = *last_run;
            return due_time(schedule, pass, ahead).has_value();
        });
    if (!schedules) return failed_pass(memory, pass.clock, schedules.error());

    auto setting_rows =
        fetch_decoded<SettingRow>(store, environment.lock_retry, "SELECT * FROM settings",
                                  decode_setting_row, [](const SettingRow&) { return true; });
    if (!setting_rows) return failed_pass(memory, pass.clock, setting_rows.error());
    // Only now are this pass's due times looked at: a read that failed left them to the next.
    memory.last_clock = pass.clock;
    memory.failed_since.reset();
    memory.ran_ahead = std::move(ran_ahead);
    SchedulerSettings settings = scheduler_settings(*setting_rows);
    if (settings.backup_path.empty()) return {};

    // A run that could not be recorded keeps its file; the schedules after it still run.
    std::optional<PassFailure> first_failure;
    for (const auto& schedule : *schedules) {
        if (auto ran = run_scheduled_backup(app, store, settings, schedule, environment);
            !ran && !first_failure)
            first_failure = ran.error();
    }
    if (first_failure) return std::unexpected(std::move(*first_failure));
    return {};
}

std::expected<void, PassFailure> pass_over_store(AppHandle& app, const std::string& connection_text,
                                                 const SchedulerEnvironment& environment,
                                                 PassMemory& memory, int busy_timeout_ms) {
    const Instant began = environment.clock->now();
    for (int tried = 1;; ++tried) {
        auto opened = Store::open_checked(connection_text, busy_timeout_ms);
        if (!opened || *opened) memory.store_seen = true;
        if (opened) {
            if (!*opened) {
                if (!memory.store_seen) return {};
                auto path = store::named_file(connection_text).value_or("");
                return failed_pass(memory, began,
                                   read_failure(false, store::moved_text(std::string(path))));
            }
            return run_due_schedules(app, **opened, environment, memory);
        }
        if (!opened.error().locked || tried >= environment.lock_retry.attempts)
            return failed_pass(memory, began,
                               read_failure(opened.error().locked, opened.error().text));
        if (environment.lock_retry.before_retry) environment.lock_retry.before_retry(tried);
    }
}

}  // namespace tarnwick::services
