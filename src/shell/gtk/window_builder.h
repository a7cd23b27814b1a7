#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_config.h"

namespace tarnwick::shell::gtk {

// A window of the configuration with its web view, hidden, no page loaded yet.
struct BuiltWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Owned by the caller (one reference), for connecting the message handler's signal.
    WebKitUserContentManager* content = nullptr;
};

// Builds the window of `config` over the shared `context`: its attributes, a web view whose
// app pages get `bootstrap_script` at document start, and the script message handler
// `message_handler`.
[[nodiscard]] BuiltWindow build_window(const WindowConfig& config, WebKitWebContext* context,
                                       const std::string& bootstrap_script,
                                       const char* message_handler);

}  // namespace tarnwick::shell::gtk
