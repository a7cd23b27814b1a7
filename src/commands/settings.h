#pragma once

#include "host/app.h"

namespace tarnwick::commands {

// Synchronous commands over the in-memory settings, the stored passwords and the scheduler's
// state; each answers before returning.

// "enabled": boolean. Sets the flag and answers null; a bad argument leaves the flag as it was.
void update_minimize_to_tray(CommandCall& call, AppHandle& app);
void update_start_minimized(CommandCall& call, AppHandle& app);

// Whether this launch had "--minimized".
void was_started_minimized(CommandCall& call, AppHandle& app);

// "plain": text. The password as the store keeps it, or the protection's failure text.
void protect_password(CommandCall& call, AppHandle& app);

// "stored": text. Never fails: a row that does not unprotect is the password as stored.
void unprotect_password(CommandCall& call, AppHandle& app);

// {"failure": the failure of the scheduler's last pass, or null while its passes go well}.
void get_scheduler_status(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
