/*
 * Implements SchedulerState's accessors under one mutex. failure() copies the last text; record
 * stores an outcome and tracks which failure kinds were already reported.
 */
#include "host/scheduler_state.h"

namespace tarnwick {

std::string SchedulerState::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool SchedulerState::record(const std::string& kind, const std::string& failure) {
    std::lock_guard lock(mutex_);
    failure_ = failure;
    // A good pass forgets every reported kind, so the next failure of any kind counts as new
    // again.
    if (failure.empty()) {
        told_kinds_.clear();
        return false;
    }
    // For example, record("backup", "x") answers true, a second identical call answers false, and
    // after record("backup", "") the same failure answers true again.
    return told_kinds_.insert(kind).second;
}

}  // namespace tarnwick
