#include "app/window_event.h"

namespace tarnwick {

namespace {

// Nothing brings a hidden splash window back once the main window is gone (only the splash page
// shows it, at start), so it must not keep the program running in the tray.
void close_splash_after_main(AppHandle& app, Window& window) {
    if (window.label() != "main") return;
    if (Window* splash = app.window("splash")) (void)splash->close();
}

}  // namespace

void on_window_event(AppHandle& app, Window& window, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::destroyed) return close_splash_after_main(app, window);
    if (event.kind != WindowEvent::Kind::close_requested) return;
    if (!app.settings().minimize_to_tray.load()) return;
    // Hiding the splash window without a main window would leave nothing to show it again.
    if (window.label() != "main" && app.window("main") == nullptr) return;
    event.prevent_close = true;
    // A failed hide leaves the window visible; there is nobody to tell.
    (void)window.hide();
}

}  // namespace tarnwick
