#pragma once

// Stand-ins for what the scheduler waits with and reads the time from, a dump that writes a small
// file in place of the tool's, and instants written in UTC.

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/scheduler/environment.h"
#include "support/fixtures.h"

namespace tarnwick::test {

// An instant given in UTC: utc(2026, 3, 1, 1, 5) is 2026-03-01T01:05:00Z.
inline services::Instant utc(int year, unsigned month, unsigned day, int hour, int minute,
                             int second = 0, std::chrono::nanoseconds fraction = {}) {
    using namespace std::chrono;
    auto date = date::sys_days{date::year{year} / month / day};
    return services::Instant{date + hours{hour} + minutes{minute} + seconds{second} + fraction};
}

inline std::shared_ptr<const services::Zone> berlin() {
    return std::make_shared<services::TzZone>(*date::locate_zone("Europe/Berlin"));
}

class FakeClock final : public services::Clock {
  public:
    explicit FakeClock(services::Instant start) : current(start) {}
    services::Instant now() const override { return current; }
    services::Instant current;
};

// Keeps each wait instead of waiting; the test fires it.
class FakeSleeper final : public services::Sleeper {
  public:
    std::vector<std::chrono::seconds> delays;
    std::function<void()> pending;
    // Called at every wait, before it is kept: the moment right after a pass.
    std::function<void()> on_sleep;

    void sleep(std::chrono::seconds delay, std::function<void()> then) override {
        if (on_sleep) on_sleep();
        delays.push_back(delay);
        pending = std::move(then);
    }
    void fire() {
        auto then = std::move(pending);
        pending = nullptr;
        then();
    }
};

// One dump as the run asked for it.
struct DumpCall {
    std::vector<std::string> databases;
    std::string result_path;
    std::string password;
};

// A dump that writes a small file at the result path, or fails like the tool for the database
// "missing", leaving nothing, as the dump service does.
struct RecordingDump {
    std::vector<DumpCall> calls;
    // Run after each dump (moves a clock, for example).
    std::function<void()> during;

    services::DumpService service() {
        return [this](const services::ConnectionValues& connection,
                      const std::vector<std::string>& databases,
                      const std::string& path) -> std::expected<std::string, std::string> {
            calls.push_back({databases, path, connection.password});
            if (during) during();
            for (const auto& name : databases) {
                if (name == "missing")
                    return std::unexpected(
                        "mysqldump: Got error: 1049: \"Unknown database 'missing'\"");
            }
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (!out) return std::unexpected("Could not create the backup file " + path);
            out << "-- MariaDB dump 10.19\n-- databases: " << databases.front() << "\n";
            return std::string("Backup completed.");
        };
    }
};

inline services::SchedulerEnvironment test_environment(std::shared_ptr<FakeClock> clock,
                                                       RecordingDump& dump,
                                                       std::shared_ptr<FakeSleeper> sleeper = {}) {
    return {std::move(clock), berlin(),
            sleeper ? std::move(sleeper) : std::make_shared<FakeSleeper>(), dump.service(),
            services::engine_compress()};
}

}  // namespace tarnwick::test
