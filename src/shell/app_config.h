#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.h"
#include "shell/assets.h"
#include "shell/permissions.h"

namespace tarnwick::shell {

struct AppIdentity {
    std::string product_name;  // "Tarnwick"
    std::string version;       // "1.0.0"
    std::string identifier;    // "com.tarnwick.app"
};

// One window the shell creates, hidden, when its event loop starts. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // inside the packed front end: "index.html", "index.html#/splash"
    double width = 800;
    double height = 600;
    bool center = true;
    bool visible = false;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool shadow = true;
    bool skip_taskbar = false;
    bool drag_drop = true;
};

// Everything the shell is built from; fixed when the program is built.
struct AppContext {
    AppIdentity identity;
    std::vector<WindowConfig> windows;  // "main", then "splash"
    AssetTable assets;
    const PermissionTable* permissions = nullptr;

    // Null when no window has that label.
    [[nodiscard]] const WindowConfig* window(std::string_view label) const;
};

// The configuration record, given the packed front-end files. No failure path: every value is
// fixed at build time.
[[nodiscard]] AppContext build_app_context(const AssetTable& assets);

// The run-at-login entry of this program: the running executable with the one launch argument
// "--minimized".
[[nodiscard]] platform::AutostartEntry app_autostart_entry();

}  // namespace tarnwick::shell
