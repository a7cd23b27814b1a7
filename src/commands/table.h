#pragma once

#include "host/app.h"

namespace tarnwick {

// The command table: matches `call.name` exactly against the program's commands in table order.
// Synchronous commands answer before this returns; task commands answer later from the runtime.
// Answers false, without touching the call's responder, when the name is not in the table.
[[nodiscard]] bool invoke_handler(CommandCall& call, AppHandle& app);

}  // namespace tarnwick
