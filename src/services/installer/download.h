#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app.h"
#include "services/installer/http.h"

namespace tarnwick::services {

// The payload of "install-progress".
struct ProgressPayload {
    std::string component;
    std::uint8_t progress = 0;
    std::string status;
};
void to_json(nlohmann::ordered_json& json, const ProgressPayload& payload);

// Sends "install-progress" to every window; whether that worked is of no use to any caller.
void emit_install_progress(AppHandle& app, const ProgressPayload& payload);

// Downloads `url` into `destination` while it reports progress for `component`. The bytes go to
// "{destination}.part", which becomes `destination` only when the whole body is there, so a
// broken download never passes for a finished one; the part file goes on failure. Stops with
// "Cancelled" at the next piece, or while bytes are awaited, once INSTALL_CANCELLED is set.
[[nodiscard]] std::expected<void, std::string> download_file(
    const std::string& component, const std::string& url, const std::filesystem::path& destination,
    AppHandle& app, HttpLimits limits = {});

}  // namespace tarnwick::services
