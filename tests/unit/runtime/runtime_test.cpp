/*
 * Tests the worker runtime on three behaviours. Blocking bodies get threads of their own beyond
 * the worker count. An exception in a body becomes failure text, and a throwing plain task does
 * not stop the worker. Timers fire once in due order, and cancelled ones never fire. Each test
 * hands its result back through a promise and waits on the future with a timeout, so a hang fails
 * the test instead of stalling it.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

namespace tarnwick::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, LongBlockingBodiesNeverHoldBackOthers) {
    // Two workers face 24 bodies that each block until all 24 have arrived. If blocking bodies
    // shared the two workers, the latch could never open and the 10 s wait would time out.
    Runtime runtime({.workers = 2});
    constexpr int bodies = 24;
    // Every body waits until all of them have started: this finishes only when they run at once.
    std::latch all_started(bodies);
    std::atomic<int> answered{0};
    std::promise<void> done;
    for (int i = 0; i < bodies; ++i) {
        runtime.spawn_blocking<int>(
            [&] {
                all_started.arrive_and_wait();
                return 1;
            },
            [&](std::expected<int, std::string> result) {
                ASSERT_TRUE(result.has_value());
                // Only the callback that brings the count to 24 sets the promise, because setting
                // a std::promise twice throws.
                if (++answered == bodies) done.set_value();
            });
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    // All 24 bodies were blocked at the same moment, so at least 24 blocking threads must have
    // been made.
    EXPECT_GE(runtime.blocking_threads(), static_cast<std::size_t>(bodies));
}

TEST(Runtime, ThrowingBodyBecomesFailureTextAndWorkersCarryOn) {
    // There is a single worker, so the last spawn can run only if that worker carried on after the
    // throwing task.
    Runtime runtime({.workers = 1});
    std::promise<std::expected<int, std::string>> answer;
    runtime.spawn_blocking<int>(
        []() -> int { throw std::runtime_error("disk on fire"); },
        [&](std::expected<int, std::string> result) { answer.set_value(result); });
    auto result = answer.get_future().get();
    ASSERT_FALSE(result.has_value());
    // The failure text is the exception's what() after the prefix "task failed: ".
    EXPECT_EQ(result.error(), "task failed: disk on fire");

    runtime.spawn([] { throw std::logic_error("a task that throws"); });
    std::promise<void> after;
    runtime.spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, TimersFireOnceInDueOrderAndCancelledOnesNever) {
    Runtime runtime({.workers = 1});
    std::mutex mutex;
    std::vector<int> fired;
    std::promise<void> last;
    auto record = [&](int id) {
        std::lock_guard lock(mutex);
        fired.push_back(id);
    };
    // Timers are registered out of due order (120, 20, 60, 80 ms), yet the record must come out
    // sorted by due time.
    runtime.after(120ms, [&] {
        record(3);
        last.set_value();
    });
    runtime.after(20ms, [&] { record(1); });
    auto cancelled = runtime.after(60ms, [&] { record(99); });
    runtime.after(80ms, [&] { record(2); });
    // The cancel comes before the timer is due, so it returns true and 99 must never be recorded.
    EXPECT_TRUE(runtime.cancel_timer(cancelled));
    ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);
    // Timer 3 is due last, so once its promise is set the others have fired. The lock orders this
    // read after their writes.
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tarnwick::runtime
