#pragma once

#include <atomic>

namespace tarnwick::services {

// The one-step installer's cancel flag, shared by the install, its downloads and extractions and
// `cancel_install`. Constant-initialised, so it exists before any thread can touch it; plain
// atomic loads and stores, no lock. It stays set after a cancel until the next install starts.
inline constinit std::atomic<bool> INSTALL_CANCELLED{false};

}  // namespace tarnwick::services
