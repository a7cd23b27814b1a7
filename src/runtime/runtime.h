#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarnwick::runtime {

// Text that a blocking body which threw instead of returning becomes.
[[nodiscard]] std::string describe_failure(std::exception_ptr error);

struct RuntimeOptions {
    unsigned workers = 0;         // 0: one per core, at least two
    unsigned blocking_cap = 512;  // blocking threads are created on demand up to this many
    std::chrono::milliseconds blocking_keep_alive{10'000};
};

// Worker threads for short tasks, a blocking pool for bodies that wait on child processes or
// disks, and one-shot timers. A body on the blocking pool can run for hours (a dump), so the pool
// starts a new thread whenever no idle one is there instead of queueing behind it. The workers
// start with the first task and the timer thread with the first timer, so a process that never
// uses them (one command of the test host) starts and ends without making them.
class Runtime {
  public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker thread. A task that throws is reported on standard error and the
    // worker carries on.
    void spawn(std::function<void()> task);

    // Runs `body` on the blocking pool, then `then` with its result (or the failure text when the
    // body threw) on a worker thread, so no worker waits for the body.
    template <typename T>
    void spawn_blocking(std::function<T()> body,
                        std::function<void(std::expected<T, std::string>)> then) {
        submit_blocking([this, body = std::move(body), then = std::move(then)]() mutable {
            std::expected<T, std::string> result = std::unexpected(std::string{});
            try {
                result = body();
            } catch (...) {
                result = std::unexpected(describe_failure(std::current_exception()));
            }
            spawn([then = std::move(then), result = std::move(result)]() mutable {
                then(std::move(result));
            });
        });
    }

    // Runs `task` once on a worker thread after `delay`. Answers an id for `cancel_timer`.
    std::uint64_t after(std::chrono::steady_clock::duration delay, std::function<void()> task);
    // True when the timer had not fired yet and now never will.
    bool cancel_timer(std::uint64_t id);

    // Blocking threads alive right now (busy or idle); for tests and diagnostics.
    [[nodiscard]] std::size_t blocking_threads() const;

  private:
    void submit_blocking(std::function<void()> job);
    void start_workers();
    void worker_loop();
    void blocking_loop();
    void timer_loop();

    RuntimeOptions options_;

    std::mutex worker_mutex_;
    std::condition_variable worker_cv_;
    std::deque<std::function<void()>> worker_queue_;
    std::once_flag workers_started_;
    std::vector<std::thread> workers_;

    mutable std::mutex blocking_mutex_;
    std::condition_variable blocking_cv_;
    std::condition_variable blocking_done_cv_;
    std::deque<std::function<void()>> blocking_queue_;
    std::size_t blocking_alive_ = 0;
    std::size_t blocking_idle_ = 0;

    std::mutex timer_mutex_;
    std::condition_variable timer_cv_;
    std::multimap<std::chrono::steady_clock::time_point, std::uint64_t> timer_order_;
    std::map<std::uint64_t, std::function<void()>> timers_;
    std::uint64_t next_timer_id_ = 1;
    std::thread timer_thread_;  // started by the first timer, under timer_mutex_

    // Set once by the destructor; each waiter re-checks it under its own mutex after a notify.
    std::atomic<bool> stopping_{false};
};

}  // namespace tarnwick::runtime
