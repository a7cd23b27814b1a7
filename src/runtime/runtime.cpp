#include "runtime/runtime.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

namespace tarnwick::runtime {

std::string describe_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return fmt::format("task failed: {}", e.what());
    } catch (...) {
        return "task failed: unknown exception";
    }
}

Runtime::Runtime(RuntimeOptions options) : options_(options) {}

void Runtime::start_workers() {
    unsigned count = options_.workers;
    if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(timer_mutex_);
        stopping_ = true;
        timers_.clear();
        timer_order_.clear();
    }
    timer_cv_.notify_all();
    if (timer_thread_.joinable()) timer_thread_.join();

    // Blocking bodies finish what they are doing; their continuations may still queue work, so
    // the workers stop only after them.
    {
        std::unique_lock lock(blocking_mutex_);
        blocking_cv_.notify_all();
        blocking_done_cv_.wait(lock, [this] { return blocking_alive_ == 0; });
    }
    {
        std::lock_guard lock(worker_mutex_);
        worker_cv_.notify_all();
    }
    for (auto& worker : workers_) worker.join();
}

void Runtime::spawn(std::function<void()> task) {
    std::call_once(workers_started_, [this] { start_workers(); });
    {
        std::lock_guard lock(worker_mutex_);
        worker_queue_.push_back(std::move(task));
    }
    worker_cv_.notify_one();
}

void Runtime::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(worker_mutex_);
            worker_cv_.wait(lock, [this] { return !worker_queue_.empty() || stopping_; });
            if (worker_queue_.empty()) return;
            task = std::move(worker_queue_.front());
            worker_queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            std::fprintf(stderr, "%s\n", describe_failure(std::current_exception()).c_str());
        }
    }
}

void Runtime::submit_blocking(std::function<void()> job) {
    std::lock_guard lock(blocking_mutex_);
    blocking_queue_.push_back(std::move(job));
    // A queued job is taken by an idle thread; without one a new thread starts, so a long body
    // never holds another back while the cap allows.
    if (blocking_idle_ >= blocking_queue_.size()) {
        blocking_cv_.notify_one();
        return;
    }
    if (blocking_alive_ < options_.blocking_cap) {
        ++blocking_alive_;
        std::thread([this] { blocking_loop(); }).detach();
    }
}

void Runtime::blocking_loop() {
    std::unique_lock lock(blocking_mutex_);
    for (;;) {
        ++blocking_idle_;
        bool woke = blocking_cv_.wait_for(lock, options_.blocking_keep_alive,
                                          [this] { return !blocking_queue_.empty() || stopping_; });
        --blocking_idle_;
        if (blocking_queue_.empty() && (!woke || stopping_)) break;
        if (blocking_queue_.empty()) continue;
        auto job = std::move(blocking_queue_.front());
        blocking_queue_.pop_front();
        lock.unlock();
        job();  // the job catches what its body throws
        lock.lock();
    }
    --blocking_alive_;
    blocking_done_cv_.notify_all();
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(blocking_mutex_);
    return blocking_alive_;
}

std::uint64_t Runtime::after(std::chrono::steady_clock::duration delay,
                             std::function<void()> task) {
    std::uint64_t id;
    {
        std::lock_guard lock(timer_mutex_);
        // Started under the lock that the destructor sets `stopping_` under: a timer asked for
        // while the runtime goes away (by a body still finishing) starts no thread it would miss.
        if (!timer_thread_.joinable() && !stopping_)
            timer_thread_ = std::thread([this] { timer_loop(); });
        id = next_timer_id_++;
        timers_.emplace(id, std::move(task));
        timer_order_.emplace(std::chrono::steady_clock::now() + delay, id);
    }
    timer_cv_.notify_all();
    return id;
}

bool Runtime::cancel_timer(std::uint64_t id) {
    std::lock_guard lock(timer_mutex_);
    return timers_.erase(id) == 1;
}

void Runtime::timer_loop() {
    std::unique_lock lock(timer_mutex_);
    while (!stopping_) {
        if (timer_order_.empty()) {
            timer_cv_.wait(lock);
            continue;
        }
        // A copy: the wait reads the time again after waking, when the destructor may have
        // emptied the map.
        const auto due = timer_order_.begin()->first;
        if (timer_cv_.wait_until(lock, due) == std::cv_status::no_timeout) continue;
        // Fire everything that is due; a cancelled id has no task left.
        auto now = std::chrono::steady_clock::now();
        while (!timer_order_.empty() && timer_order_.begin()->first <= now) {
            auto id = timer_order_.begin()->second;
            timer_order_.erase(timer_order_.begin());
            auto found = timers_.find(id);
            if (found == timers_.end()) continue;
            auto task = std::move(found->second);
            timers_.erase(found);
            spawn(std::move(task));
        }
    }
}

}  // namespace tarnwick::runtime
