#pragma once

#include "app.h"

namespace tarnwick::commands {

// Task commands over the backup engine. Each reads its arguments, puts its body on the blocking
// pool and answers once.
void list_databases(CommandCall& call, AppHandle& app);
void list_tables(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
