#pragma once

#include <expected>
#include <string>

#include "host/app.h"
#include "services/scheduler/pass_failure.h"

namespace tarnwick::services {

// The tray menu's scheduler line: running, or the failure of the last pass.
[[nodiscard]] std::string scheduler_tray_line(const std::string& failure);

// Tells the user what a pass came to: keeps it in the application's scheduler state; when it
// changed, sets the tray line and sends "scheduler-status" ({"failure": text or null}) to the
// pages; and notifies a failure once per kind until a pass goes well again.
void report_pass(AppHandle& app, const std::expected<void, PassFailure>& outcome);

}  // namespace tarnwick::services
