#pragma once

#include <functional>

namespace tarnwick::services {

// Whether the user has cancelled the install; asked by the install between its steps and by its
// downloads and extractions while they run. Callable from the thread the install runs on.
using CancelCheck = std::function<bool()>;

// For a download or extraction nobody can cancel.
[[nodiscard]] inline bool never_cancelled() { return false; }

}  // namespace tarnwick::services
