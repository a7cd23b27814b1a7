#pragma once

#include <chrono>

namespace tarnwick::services {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Where the scheduler reads the current instant from; tests hand in their own.
class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual Instant now() const = 0;
};

// The machine's clock.
class SystemClock final : public Clock {
  public:
    [[nodiscard]] Instant now() const override;
};

}  // namespace tarnwick::services
