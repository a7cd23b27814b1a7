#pragma once

#include <mutex>
#include <set>
#include <string>

namespace tarnwick {

// What the scheduler's passes last came to, as the tray line and the pages show it: the failure
// of the last pass, empty while the passes go well. Callable from any thread.
class SchedulerState {
  public:
    [[nodiscard]] std::string failure() const;
    // Keeps a pass's outcome (an empty `failure` for a good pass). Answers whether a failure of
    // this `kind` is new since the last good pass, so that it is notified once and not at every
    // pass.
    bool record(const std::string& kind, const std::string& failure);

  private:
    mutable std::mutex mutex_;
    std::string failure_;
    std::set<std::string> told_kinds_;
};

}  // namespace tarnwick
