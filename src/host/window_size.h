#pragma once

#include <string_view>

#include "host/app.h"

namespace tarnwick {

struct LogicalSize {
    double width = 0;
    double height = 0;
};

// The "suitable" size of the main window: 85 % of the primary monitor in logical pixels, the
// width kept between 1024 and 1280, the height between 720 and 850.
[[nodiscard]] LogicalSize suitable_window_size(const MonitorInfo& monitor);

// Sizes "main" by `mode` ("maximized", "fixed", anything else "suitable"). With
// `unmaximize_first`, a maximised window is restored before "fixed" and "suitable" sizing.
// Window failures are ignored; a missing main window is skipped.
void apply_sizing_rule(AppHandle& app, std::string_view mode, bool unmaximize_first);

}  // namespace tarnwick
