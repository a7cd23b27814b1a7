#pragma once

#include "host/app.h"
#include "services/installer/environment.h"

namespace tarnwick::commands {

// The one-step installer's commands.
void start_one_click_install(CommandCall& call, AppHandle& app);
void cancel_install(CommandCall& call, AppHandle& app);

// The install's environment in this program: the platform's signature check and installer
// launch, the HTTPS download, the flag `cancel_install` sets, and `app`'s windows for events.
[[nodiscard]] services::InstallerEnvironment machine_installer_environment(AppHandle& app);

// `start_one_click_install` in the given environment (the test host's takes any signature).
void start_install_in(CommandCall& call, AppHandle& app,
                      services::InstallerEnvironment environment);

}  // namespace tarnwick::commands
