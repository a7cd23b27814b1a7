#pragma once

#include "app.h"

namespace tarnwick::commands {

// Task commands over the stack detection. Their registry reads and file probes are short, so
// they run on the runtime's workers directly, not on the blocking pool.
void is_laragon_installed(CommandCall& call, AppHandle& app);
void get_detected_environments(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
