// The scheduler's side of bench/scheduler: a pass over a prepared store, timed in process against
// the sqlite3 shell reading the same rows, and one scheduled run as the program makes it.
//   tarnwick-scheduler-bench pass STORE RUNS
//   tarnwick-scheduler-bench run STORE
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/app.h"
#include "runtime/runtime.h"
#include "services/scheduler/pass.h"

// The parent's environment, handed to posix_spawnp so the sqlite3 child sees the same variables,
// PATH among them for finding the program.
extern char** environ;

namespace {

using namespace std::chrono;
using tarnwick::services::Instant;

// Every now() answers the instant given at construction, so each pass sees the same time however
// long the runs take.
class FixedClock final : public tarnwick::services::Clock {
  public:
    explicit FixedClock(Instant at) : at_(at) {}
    Instant now() const override { return at_; }

  private:
    Instant at_;
};

// Returns at once and never calls the function it is given.
class NoSleep final : public tarnwick::services::Sleeper {
  public:
    void sleep(std::chrono::seconds, std::function<void()>) override {}
};

// The least AppHandle a pass needs: one runtime worker, default settings, a fixed data-folder path
// and a notify that does nothing and answers success.
class BenchApp final : public tarnwick::AppHandle {
  public:
    tarnwick::runtime::Runtime& runtime() override { return runtime_; }
    tarnwick::AppSettings& settings() override { return settings_; }
    std::filesystem::path app_data_dir() override { return "/nonexistent/tarnwick-bench"; }
    std::expected<void, std::string> notify(const std::string&, const std::string&) override {
        return {};
    }

  private:
    tarnwick::runtime::Runtime runtime_{{.workers = 1}};
    tarnwick::AppSettings settings_;
};

// 2026-03-01 at the given UTC time.
Instant march_first(int hour, int minute, int second) {
    // Midnight of that day plus the given time, cast to nanoseconds: (2, 0, 30) gives 30 seconds
    // past 02:00 UTC.
    return time_point_cast<nanoseconds>(sys_days{year{2026} / 3 / 1} + hours{hour} +
                                        minutes{minute} + seconds{second});
}

tarnwick::services::SchedulerEnvironment environment(Instant at, bool engine) {
    tarnwick::services::SchedulerEnvironment env{
        std::make_shared<FixedClock>(at), std::make_shared<tarnwick::services::UtcZone>(),
        std::make_shared<NoSleep>(), tarnwick::services::engine_dump(),
        tarnwick::services::engine_compress()};
    // For the pass benchmark the dump is replaced by one that ends the process with code 1, so a
    // due schedule fails the run loudly instead of being timed as a dump.
    if (!engine) {
        env.dump = [](auto&&...) -> std::expected<std::string, std::string> {
            std::fprintf(stderr, "a schedule was due in the pass benchmark\n");
            std::exit(1);
        };
    }
    return env;
}

// One pass as the loop makes it: open, pass, close.
void one_pass(BenchApp& app, const std::string& connection,
              const tarnwick::services::SchedulerEnvironment& env,
              tarnwick::services::PassMemory memory) {
    // The store is opened anew on each call, so each timing includes the open; memory is taken by
    // value, so every call starts from the PassMemory it was given.
    auto store = tarnwick::services::Store::open(connection);
    if (!store) {
        std::fprintf(stderr, "the store did not open\n");
        std::exit(1);
    }
    if (auto done = tarnwick::services::run_due_schedules(app, *store, env, memory); !done) {
        std::fprintf(stderr, "Scheduler error: %s\n", done.error().text.c_str());
        std::exit(1);
    }
}

void sqlite3_reads(const std::string& path) {
    std::string file = path;
    const char* argv[] = {"sqlite3", "-readonly", file.c_str(),
                          "SELECT * FROM settings; SELECT * FROM schedules WHERE is_active = 1",
                          nullptr};
    // Standard output goes to /dev/null, so the rows the shell prints are not written to the
    // terminal during the reference timing.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("sqlite3");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waits for the child, so millis times its whole run; its exit status is not looked at.
    waitpid(pid, &status, 0);
}

template <typename F>
double millis(F&& body) {
    auto start = steady_clock::now();
    body();
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Takes a copy to sort and needs at least one value. An odd count answers the middle value, an
// even one the mean of the two middle values: {4, 1, 3, 2} sorts to 1 2 3 4 and gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int bench_pass(const std::string& path, int runs) {
    BenchApp app;
    std::string connection = "sqlite:" + path;
    // None of the schedules falls in 01:01 to 02:00 UTC, and each ran at 02:00.
    Instant at = march_first(2, 0, 30);
    auto env = environment(at, false);
    // Remembers a pass made 60 minutes earlier, at 01:00:30, so this series covers an hour of
    // catch-up where the series with an empty PassMemory is the one labelled one minute.
    tarnwick::services::PassMemory catch_up{at - minutes{60}};
    std::vector<double> minute, hour, reference;
    for (int i = 0; i < runs; ++i) {
        // In turns, so a busy spell of the machine falls on every side alike.
        if (i % 2 == 0) {
            minute.push_back(millis([&] { one_pass(app, connection, env, {}); }));
            hour.push_back(millis([&] { one_pass(app, connection, env, catch_up); }));
            reference.push_back(millis([&] { sqlite3_reads(path); }));
        } else {
            reference.push_back(millis([&] { sqlite3_reads(path); }));
            hour.push_back(millis([&] { one_pass(app, connection, env, catch_up); }));
            minute.push_back(millis([&] { one_pass(app, connection, env, {}); }));
        }
    }
    // Each ratio is the pass median over the sqlite3 median: 3 ms against 6 ms prints 0.500.
    double ref = median(reference);
    std::printf("pass, one minute:   %.2f ms  ratio %.3f\n", median(minute), median(minute) / ref);
    std::printf("pass, 60 minutes:   %.2f ms  ratio %.3f\n", median(hour), median(hour) / ref);
    std::printf("sqlite3 -readonly:  %.2f ms\n", ref);
    std::printf("runs: %d each\n", runs);
    return 0;
}

int bench_run(const std::string& path) {
    BenchApp app;
    // The store's one schedule is due at 02:00 UTC.
    one_pass(app, "sqlite:" + path, environment(march_first(2, 0, 0), true), {});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "pass") return bench_pass(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::string(argv[1]) == "run") return bench_run(argv[2]);
    std::fprintf(stderr,
                 "usage: tarnwick-scheduler-bench pass STORE RUNS\n"
                 "       tarnwick-scheduler-bench run STORE\n");
    return 2;
}
