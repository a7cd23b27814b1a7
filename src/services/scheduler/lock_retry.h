#pragma once

#include <expected>
#include <functional>
#include <string>

#include "services/scheduler/environment.h"
#include "services/scheduler/store.h"

namespace tarnwick::services {

// Runs `attempt` on `store`, and again while it fails on another connection's lock (each try
// already waits the store's busy time), up to `retry.attempts` tries in all. A statement that
// failed on a lock changed nothing, so trying it again is safe.
[[nodiscard]] std::expected<void, std::string> with_lock_retry(
    Store& store, const LockRetry& retry,
    const std::function<std::expected<void, std::string>()>& attempt);

}  // namespace tarnwick::services
