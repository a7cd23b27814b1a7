#include "services/scheduler/scheduler.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "runtime/runtime.h"
#include "services/scheduler/pass.h"
#include "services/scheduler/status.h"
#include "store/sqlite.h"
#include "text/decode.h"

namespace tarnwick::services {

namespace {

void print_error(const std::string& text) {
    fmt::print(stderr, "{}\n", text);
    std::fflush(stderr);
}

// The loop's state between its timers: nothing but the store's address and the last pass's
// clock.
class SchedulerLoop : public std::enable_shared_from_this<SchedulerLoop> {
  public:
    SchedulerLoop(AppHandle& app, SchedulerEnvironment environment, std::string connection_text)
        : app_(app),
          environment_(std::move(environment)),
          connection_text_(std::move(connection_text)) {}

    // The zone is read once before the first wait, so that one that cannot be read is said at
    // the start, not only a minute later at the first pass.
    void start() {
        read_zone();
        sleep();
    }

    void sleep() {
        environment_.sleeper->sleep(SCHEDULER_INTERVAL,
                                    [self = shared_from_this()] { self->pass(); });
    }

  private:
    void pass() {
        try {
            read_zone();
            // The connection lives for this pass only.
            auto done = pass_over_store(app_, connection_text_, environment_, memory_);
            if (!done) print_error(fmt::format("Scheduler error: {}", done.error().text));
            report_pass(app_, done);
        } catch (const std::exception& error) {
            // Whatever went wrong, the next pass still comes.
            print_error(fmt::format("Scheduler error: {}", error.what()));
            report_pass(app_, std::unexpected(PassFailure{std::string(PASS_FAILED), error.what()}));
        }
        sleep();
    }

    // A zone that cannot be read is said once, not at every pass, until it reads or fails
    // another way.
    void read_zone() {
        if (!environment_.read_zone) return;
        auto zone = environment_.read_zone();
        if (!zone.failure.empty() && zone.failure != zone_failure_)
            print_error(fmt::format("Scheduler error: {}", zone.failure));
        zone_failure_ = zone.failure;
        environment_.zone = std::move(zone.zone);
    }

    AppHandle& app_;
    SchedulerEnvironment environment_;
    std::string connection_text_;
    PassMemory memory_;
    std::string zone_failure_;
};

}  // namespace

std::expected<StoreLocation, std::string> store_location(AppHandle& app) {
    auto folder = app.app_data_dir();
    if (folder.empty()) return std::unexpected(std::string("Failed to get app data dir"));
    auto path = store::store_file(folder);
    std::string text = path.string();
    if (text::decode_output(text) != text)
        return std::unexpected(std::string("Failed to convert path to string"));
    return StoreLocation{path, store::connection_text(text)};
}

void run_scheduler(AppHandle& app, SchedulerEnvironment environment) {
    auto location = store_location(app);
    if (!location) {
        print_error(location.error());
        return;
    }
    std::make_shared<SchedulerLoop>(app, std::move(environment), location->connection_text)
        ->start();
}

SchedulerEnvironment machine_environment(AppHandle& app) {
    auto zone = machine_zone();
    return SchedulerEnvironment{std::make_shared<SystemClock>(),
                                std::move(zone.zone),
                                std::make_shared<RuntimeSleeper>(app.runtime()),
                                engine_dump(),
                                engine_compress(),
                                machine_zone};
}

void scheduler_task(AppHandle& app) { run_scheduler(app, machine_environment(app)); }

void start_scheduler(AppHandle& app) {
    app.runtime().spawn([&app] { scheduler_task(app); });
}

}  // namespace tarnwick::services
