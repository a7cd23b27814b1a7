#include "commands/installer.h"

#include <atomic>
#include <variant>

#include "commands/args.h"
#include "commands/task.h"
#include "platform/installer_launch.h"
#include "services/installer/download.h"
#include "services/installer/install.h"

namespace tarnwick::commands {
namespace {

// The one-step installer's cancel flag: `cancel_install` sets it, an install clears it as it
// starts, and the install reads it through its environment. Constant-initialised, so it exists
// before any thread can touch it; plain atomic loads and stores, no lock. It stays set after a
// cancel until the next install starts.
constinit std::atomic<bool> INSTALL_CANCELLED{false};

}  // namespace

services::InstallerEnvironment machine_installer_environment(AppHandle& app) {
    return services::InstallerEnvironment{
        .verify_signature = platform::verify_installer_signature,
        .run_installer = platform::run_installer,
        .download = services::download_file,
        .cancelled = [] { return INSTALL_CANCELLED.load(); },
        .emit = [&app](std::string_view event,
                       const nlohmann::ordered_json& payload) { app.emit(event, payload); },
    };
}

void start_install_in(CommandCall& call, AppHandle& app,
                      services::InstallerEnvironment environment) {
    ArgReader args(call);
    auto config_url = args.read<std::string>("configUrl");
    if (!args.ok()) return call.respond(args.failure());
    // On the blocking pool: the downloads block in libcurl and the wait for Laragon's own
    // installer has no bound, so a worker held that long could keep `cancel_install` waiting.
    answer_from_blocking<std::monostate>(
        app, std::move(call.respond),
        [environment = std::move(environment),
         url = std::move(config_url)]() -> std::expected<std::monostate, std::string> {
            INSTALL_CANCELLED.store(false);
            auto installed = services::start_one_click_install(environment, url);
            if (!installed) return std::unexpected(installed.error());
            return std::monostate{};
        });
}

void start_one_click_install(CommandCall& call, AppHandle& app) {
    start_install_in(call, app, machine_installer_environment(app));
}

void cancel_install(CommandCall& call, AppHandle&) {
    INSTALL_CANCELLED.store(true);
    call.respond(nlohmann::ordered_json(nullptr));
}

}  // namespace tarnwick::commands
