#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app.h"

namespace tarnwick {

// True when the exact argument "--minimized" is among `args` (the program path included).
[[nodiscard]] bool scan_minimized_switch(const std::vector<std::string>& args);

// The command table: matches `call.name` exactly against the program's commands in table order.
// Synchronous commands answer before this returns; task commands answer later from the runtime.
// Answers false, without touching the call's responder, when the name is not in the table.
[[nodiscard]] bool invoke_handler(CommandCall& call, AppHandle& app);

}  // namespace tarnwick
