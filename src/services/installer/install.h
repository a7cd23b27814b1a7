#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "host/app.h"
#include "services/installer/http.h"

namespace tarnwick::services {

// Sends "install-status" with the text as a JSON string to every window.
void emit_install_status(AppHandle& app, const std::string& status);

// The three downloads and their folder.
struct DownloadPaths {
    std::filesystem::path folder;
    std::filesystem::path laragon;
    std::filesystem::path php;
    std::filesystem::path phpmyadmin;
};

// False while INSTALL_CANCELLED is clear; once it is set, deletes the downloads and their folder
// (failures passed over) and answers true.
[[nodiscard]] bool check_install_cancelled(const DownloadPaths& paths);

// The one-step install: configuration, Laragon's own installer, PHP and phpMyAdmin unpacked into
// the Laragon folder, laragon.ini and the user's PATH. Reports each step through "install-status"
// and downloads through "install-progress". "Cancelled" when INSTALL_CANCELLED stopped it. The
// Laragon installer runs only when `app` accepts its signature.
[[nodiscard]] std::expected<void, std::string> start_one_click_install(
    AppHandle& app, const std::string& config_url, HttpLimits limits = {});

}  // namespace tarnwick::services
