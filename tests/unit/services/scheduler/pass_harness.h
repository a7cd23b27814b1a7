#pragma once

// A local store in a temporary folder with its backup folder set, a recording application and
// dump, and a clock of the test's: one pass at a time over the real store file.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>

#include "scheduler_double.h"
#include "services/scheduler/pass.h"
#include "support/scheduler_store.h"
#include "unit/shell_double.h"

namespace tarnwick::test {

struct PassHarness {
    TempDir dir;
    std::filesystem::path backups = dir / "backups";
    TestStore store{dir / "backups.db"};
    FakeShell app;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(utc(2026, 3, 1, 1, 0));
    RecordingDump dump;
    services::SchedulerEnvironment environment = test_environment(clock, dump);
    services::PassMemory memory;
    // How long the pass's connection waits for another one's lock.
    int busy_timeout_ms = store::BUSY_TIMEOUT_MS;

    PassHarness() {
        std::filesystem::create_directory(backups);
        store.set("backup_path", backups.string());
    }

    // Adds an active schedule; `more_columns` and `more_values` add further columns.
    void add(const std::string& name, const std::string& databases, const std::string& time,
             const std::string& more_columns = "", const std::string& more_values = "",
             const std::string& frequency = "daily") {
        store.exec(fmt::format(
            "INSERT INTO schedules (name, databases, frequency, time{}) VALUES ('{}', '{}', "
            "'{}', '{}'{})",
            more_columns.empty() ? "" : ", " + more_columns, name, databases, frequency, time,
            more_values.empty() ? "" : ", " + more_values));
    }

    // Called between the pass's open and its reads.
    std::function<void()> after_open;

    std::expected<void, std::string> pass() {
        auto opened =
            services::Store::open_checked("sqlite:" + store.path().string(), busy_timeout_ms);
        if (!opened || !*opened) return std::unexpected(std::string("the store did not open"));
        if (after_open) after_open();
        auto done = services::run_due_schedules(app, **opened, environment, memory);
        if (!done) return std::unexpected(done.error().text);
        return {};
    }

    // A pass as the loop makes it, the open included.
    std::expected<void, std::string> pass_with_open() {
        auto done = services::pass_over_store(app, "sqlite:" + store.path().string(), environment,
                                              memory, busy_timeout_ms);
        if (!done) return std::unexpected(done.error().text);
        return {};
    }

    // The names of the schedules whose dumps ran, in order.
    std::vector<std::string> dumped_names() const {
        std::vector<std::string> names;
        for (const auto& call : dump.calls) names.push_back(call.databases.front());
        return names;
    }
};

}  // namespace tarnwick::test
