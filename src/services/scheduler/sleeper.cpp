/*
 * Passes each wait and its callback straight to the runtime's after call.
 */
#include "services/scheduler/sleeper.h"

#include "runtime/runtime.h"

namespace tarnwick::services {

void RuntimeSleeper::sleep(std::chrono::seconds delay, std::function<void()> then) {
    runtime_.after(delay, std::move(then));
}

}  // namespace tarnwick::services
