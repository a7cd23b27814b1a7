#pragma once

#include "host/app.h"

namespace tarnwick::commands {

// The one-step installer's commands.
void start_one_click_install(CommandCall& call, AppHandle& app);
void cancel_install(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
