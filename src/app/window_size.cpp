#include "app/window_size.h"

#include <algorithm>
#include <system_error>

#include "store/sqlite.h"

namespace tarnwick {

namespace {

constexpr double FIXED_WIDTH = 1024;
constexpr double FIXED_HEIGHT = 768;
constexpr double SHARE_OF_MONITOR = 0.85;

}  // namespace

LogicalSize suitable_window_size(const MonitorInfo& monitor) {
    double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
    double width = static_cast<double>(monitor.width) / scale * SHARE_OF_MONITOR;
    double height = static_cast<double>(monitor.height) / scale * SHARE_OF_MONITOR;
    // Capped first, then raised: a small monitor still gets the minimum and overhangs its edges.
    width = std::max(std::min(width, 1280.0), 1024.0);
    height = std::max(std::min(height, 850.0), 720.0);
    return {width, height};
}

void apply_sizing_rule(AppHandle& app, std::string_view mode, bool unmaximize_first) {
    Window* main = app.window("main");
    if (main == nullptr) return;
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
    if (!monitor) return;
    auto size = suitable_window_size(*monitor);
    (void)main->set_size(size.width, size.height);
    (void)main->center();
}

std::string read_window_size_mode(const std::filesystem::path& db) {
    std::string mode = "suitable";
    std::error_code error;
    if (!std::filesystem::exists(db, error)) return mode;

    // Read-only and without SQLITE_OPEN_CREATE: this read must never create the store. The pages
    // or the scheduler may be writing at this moment: the open sets the store's lock wait.
    auto connection = store::open(db, SQLITE_OPEN_READONLY);
    if (!connection) return mode;
    auto statement = store::prepare(connection->get(),
                                    "SELECT value FROM settings WHERE key = 'window_size_mode'");
    if (!statement) return mode;
    auto* raw = statement->get();
    if (sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_type(raw, 0) == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        mode.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    }
    return mode;
}

void apply_window_size_mode(AppHandle& app) {
    if (app.window("main") == nullptr) return;
    auto mode = read_window_size_mode(store::store_file(app.app_data_dir()));
    apply_sizing_rule(app, mode, false);
}

}  // namespace tarnwick
