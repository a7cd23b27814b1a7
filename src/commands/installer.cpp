#include "commands/installer.h"

#include "commands/args.h"
#include "commands/task.h"
#include "services/installer/cancel.h"
#include "services/installer/install.h"

namespace tarnwick::commands {

void start_one_click_install(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto config_url = args.read<std::string>("configUrl");
    if (!args.ok()) return call.respond(args.failure());
    // On the blocking pool: the downloads block in libcurl and the wait for Laragon's own
    // installer has no bound, so a worker held that long could keep `cancel_install` waiting.
    answer_from_blocking<void>(app, std::move(call.respond), [&app, url = std::move(config_url)] {
        return services::start_one_click_install(app, url);
    });
}

void cancel_install(CommandCall& call, AppHandle&) {
    services::INSTALL_CANCELLED.store(true);
    call.respond(nlohmann::ordered_json(nullptr));
}

}  // namespace tarnwick::commands
