#include "shell/app_config.h"

#include "host/app.h"

namespace tarnwick::shell {

const WindowConfig* AppContext::window(std::string_view label) const {
    for (const auto& config : windows) {
        if (config.label == label) return &config;
    }
    return nullptr;
}

AppContext build_app_context(const AssetTable& assets) {
    AppContext context;
    context.identity = {"Tarnwick", "1.0.0", APP_IDENTIFIER};

    WindowConfig main;
    main.label = "main";
    main.title = "Tarnwick";
    main.url = "index.html";
    main.width = 1024;
    main.height = 768;

    // Frameless, see-through and above other windows while the program starts.
    WindowConfig splash;
    splash.label = "splash";
    splash.title = "Loading...";
    splash.url = "index.html#/splash";
    splash.width = 500;
    splash.height = 450;
    splash.resizable = false;
    splash.decorations = false;
    splash.transparent = true;
    splash.always_on_top = true;

    context.windows = {main, splash};
    context.assets = assets;
    context.permissions = &permission_table();
    return context;
}

platform::AutostartEntry app_autostart_entry() {
    auto executable = platform::current_executable();
    // Without a path of its own, enabling fails (the path is not absolute) instead of writing a
    // broken entry.
    return {APP_IDENTIFIER,
            "Tarnwick",
            executable ? *executable : std::filesystem::path(),
            {"--minimized"}};
}

}  // namespace tarnwick::shell
