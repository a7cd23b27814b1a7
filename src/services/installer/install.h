#pragma once

#include <expected>
#include <string>

#include "services/installer/environment.h"
#include "services/installer/http.h"

namespace tarnwick::services {

// The one-step install: configuration, Laragon's own installer, PHP and phpMyAdmin unpacked into
// the Laragon folder, laragon.ini and the user's PATH. Reports each step through "install-status"
// and downloads through "install-progress". The Laragon installer runs only when the
// environment's check accepts its signature. Between its steps, and when a step fails, a cancel
// deletes the downloads and their folder; between steps it answers "Cancelled". The cancel is
// the caller's to clear before the install starts.
[[nodiscard]] std::expected<void, std::string> start_one_click_install(
    const InstallerEnvironment& environment, const std::string& config_url, HttpLimits limits = {});

}  // namespace tarnwick::services
