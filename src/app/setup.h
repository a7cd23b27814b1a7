#pragma once

#include <expected>
#include <string>

#include "host/app.h"

namespace tarnwick {

// The setup hook, run once on the main thread when both windows exist: sizes "main" by the
// stored mode, puts the tray icon up and starts the scheduler. A failure ends start-up.
[[nodiscard]] std::expected<void, std::string> setup_app(AppHandle& app);

}  // namespace tarnwick
