#pragma once

#include <functional>

namespace tarnwick::shell::gtk {

// Runs `work` on the main thread: at once when called there, otherwise queued to the main loop
// in call order. GTK and WebKit may only be touched from the main thread.
void on_main_thread(std::function<void()> work);

}  // namespace tarnwick::shell::gtk
