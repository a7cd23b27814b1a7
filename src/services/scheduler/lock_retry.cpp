/*
 * Runs a store statement again while it fails on another connection's lock.
 */
#include "services/scheduler/lock_retry.h"

namespace tarnwick::services {

std::expected<void, std::string> with_lock_retry(
    Store& store, const LockRetry& retry,
    const std::function<std::expected<void, std::string>()>& attempt) {
    for (int tried = 1;; ++tried) {
        auto done = attempt();
        // Returns a success, a failure not caused by a lock, or the last failure once `attempts`
        // tries are made; an `attempts` of 0 or 1 means a single try.
        if (done || !store.met_lock() || tried >= retry.attempts) return done;
        if (retry.before_retry) retry.before_retry(tried);
    }
}

}  // namespace tarnwick::services
