#pragma once

#include "app.h"

namespace tarnwick::services {

// Starts the background backup scheduler on the application's task runtime. Returns at once; the
// scheduler runs until the process ends.
void start_scheduler(AppHandle& app);

}  // namespace tarnwick::services
