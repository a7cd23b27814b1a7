#pragma once

#include "host/app.h"

namespace tarnwick {

// The window-event handler of every window: while minimise-to-tray is set, a close request only
// hides the window, which keeps its page loaded. When the main window has closed for good, the
// splash window closes too, so that the program ends with it.
void on_window_event(AppHandle& app, Window& window, WindowEvent& event);

}  // namespace tarnwick
