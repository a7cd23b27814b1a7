#include "services/scheduler.h"

namespace tarnwick::services {

void start_scheduler(AppHandle& /*app*/) {}

}  // namespace tarnwick::services
