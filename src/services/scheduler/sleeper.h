#pragma once

#include <chrono>
#include <functional>

namespace tarnwick::runtime {
class Runtime;
}

namespace tarnwick::services {

// The scheduler's wait between passes: `then` runs once after `delay`, and no thread waits for
// it meanwhile. Tests fire the waits themselves.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void sleep(std::chrono::seconds delay, std::function<void()> then) = 0;
};

// A one-shot timer of the task runtime for every wait; `then` runs on a worker thread.
class RuntimeSleeper final : public Sleeper {
  public:
    explicit RuntimeSleeper(runtime::Runtime& runtime) : runtime_(runtime) {}
    void sleep(std::chrono::seconds delay, std::function<void()> then) override;

  private:
    runtime::Runtime& runtime_;
};

}  // namespace tarnwick::services
