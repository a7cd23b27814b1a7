#include "window_event.h"

namespace tarnwick {

void on_window_event(AppHandle& app, Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return;
    if (!app.settings().minimize_to_tray.load()) return;
    event.prevent_close = true;
    // A failed hide leaves the window visible; there is nobody to tell.
    (void)window.hide();
}

}  // namespace tarnwick
