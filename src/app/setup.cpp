#include "app/setup.h"

#include "app/tray.h"
#include "app/window_size.h"
#include "platform/paths.h"
#include "services/leftovers.h"
#include "services/scheduler/scheduler.h"
#include "store/sqlite.h"

namespace tarnwick {

std::expected<void, std::string> setup_app(AppHandle& app) {
    // Before any window is shown and before the scheduler can start a dump; only the instance
    // that goes on runs this, so nothing of a running instance's is taken for a leftover.
    auto temp_dir = platform::user_temp_dir();
    auto cache_dir = platform::app_cache_dir(platform::APP_IDENTIFIER);
    services::remove_leftovers(store::store_file(app.app_data_dir()),
                               temp_dir ? *temp_dir : std::filesystem::path(),
                               cache_dir ? *cache_dir : std::filesystem::path());
    apply_window_size_mode(app);
    if (auto tray = app.add_tray_icon(tray_icon_spec(app)); !tray)
        return std::unexpected(tray.error());
    // Last, so the scheduler never runs before the tray exists and the main window is sized.
    services::start_scheduler(app);
    return {};
}

}  // namespace tarnwick
