#include "commands/installer.h"

#include <variant>

#include "commands/args.h"
#include "commands/task.h"
#include "services/installer/cancel.h"
#include "services/installer/install.h"

namespace tarnwick::commands {

void start_one_click_install(CommandCall& call, AppHandle& app) {
    auto config_url = read_arg<std::string>(call, "configUrl");
    if (!config_url) return call.respond(std::unexpected(config_url.error()));
    // On the blocking pool: the downloads block in libcurl and the wait for Laragon's own
    // installer has no bound, so a worker held that long could keep `cancel_install` waiting.
    answer_from_blocking<std::monostate>(
        app, std::move(call.respond),
        [&app, url = std::move(*config_url)]() -> std::expected<std::monostate, std::string> {
            auto installed = services::start_one_click_install(app, url);
            if (!installed) return std::unexpected(installed.error());
            return std::monostate{};
        });
}

void cancel_install(CommandCall& call, AppHandle&) {
    services::INSTALL_CANCELLED.store(true);
    call.respond(nlohmann::ordered_json(nullptr));
}

}  // namespace tarnwick::commands
