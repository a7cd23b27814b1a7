#pragma once

#include "host/app.h"

namespace tarnwick::commands {

// Synchronous commands over the ports and their owners; each answers before returning.

// Answers "Pong!": the native side is there.
void ping(CommandCall& call, AppHandle& app);

// "port": u16. The port's status and owner. Never fails: a port whose table cannot be read is
// free.
void check_port_status(CommandCall& call, AppHandle& app);

// "pid": u32. Ends that process and answers null, or the failure text.
void kill_process(CommandCall& call, AppHandle& app);

// "serviceType": text, "oldPort", "newPort": u16. Moves the service's configuration to the new
// port and answers the success text, or the failure text.
void fix_port_conflict(CommandCall& call, AppHandle& app);

// Task commands over the stack detection. Their registry reads and file probes are short, so
// they run on the runtime's workers directly, not on the blocking pool.
void is_laragon_installed(CommandCall& call, AppHandle& app);
void get_detected_environments(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
