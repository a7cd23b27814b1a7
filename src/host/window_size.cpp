/*
 * Computes the suitable main-window size from the primary monitor and applies a sizing mode to
 * "main", ignoring every window-operation result.
 */
#include "host/window_size.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr double FIXED_WIDTH = 1024;
constexpr double FIXED_HEIGHT = 768;
constexpr double SHARE_OF_MONITOR = 0.85;

}  // namespace

LogicalSize suitable_window_size(const MonitorInfo& monitor) {
    // A scale of zero or below is taken as 1, so the division never uses it.
    double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
    // For example, 1920 physical pixels at scale 1.25 give 1536 logical, times 0.85 is 1305.6,
    // then capped to 1280.
    double width = static_cast<double>(monitor.width) / scale * SHARE_OF_MONITOR;
    double height = static_cast<double>(monitor.height) / scale * SHARE_OF_MONITOR;
    // Capped first, then raised: a small monitor still gets the minimum and overhangs its edges.
    width = std::max(std::min(width, 1280.0), 1024.0);
    // For example, 1080 pixels at scale 1.5 give 720 logical, times 0.85 is 612, then raised to
    // 720.
    height = std::max(std::min(height, 850.0), 720.0);
    return {width, height};
}

void apply_sizing_rule(AppHandle& app, std::string_view mode, bool unmaximize_first) {
    Window* main = app.window("main");
    if (main == nullptr) return;
    // "maximized" never unmaximizes first and sets no size or position.
    if (mode == "maximized") {
        (void)main->maximize();
        return;
    }
    if (mode == "fixed") {
        if (unmaximize_first) (void)main->unmaximize();
        (void)main->set_size(FIXED_WIDTH, FIXED_HEIGHT);
        (void)main->center();
        return;
    }
    if (unmaximize_first) (void)main->unmaximize();
    auto monitor = app.primary_monitor();
    // With no known monitor no size is set, though the unmaximize above has already been sent.
    if (!monitor) return;
    auto size = suitable_window_size(*monitor);
    (void)main->set_size(size.width, size.height);
    (void)main->center();
}

}  // namespace tarnwick
