#include "setup.h"

#include "services/scheduler/scheduler.h"
#include "tray.h"
#include "window_size.h"

namespace tarnwick {

std::expected<void, std::string> setup_app(AppHandle& app) {
    apply_window_size_mode(app);
    if (auto tray = app.add_tray_icon(tray_icon_spec(app)); !tray)
        return std::unexpected(tray.error());
    // Last, so the scheduler never runs before the tray exists and the main window is sized.
    services::start_scheduler(app);
    return {};
}

}  // namespace tarnwick
