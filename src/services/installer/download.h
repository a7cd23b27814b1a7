#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/installer/cancel.h"
#include "services/installer/http.h"

namespace tarnwick::services {

// Where the install's events go: the program sends them to every window.
using EventSink =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// The payload of "install-progress".
struct ProgressPayload {
    std::string component;
    std::uint8_t progress = 0;
    std::string status;
};
void to_json(nlohmann::ordered_json& json, const ProgressPayload& payload);

// Sends "install-progress" into `emit`; whether that worked is of no use to any caller.
void emit_install_progress(const EventSink& emit, const ProgressPayload& payload);

// Downloads `url` into `destination` while it reports progress for `component`. The bytes go to
// "{destination}.part", which becomes `destination` only when the whole body is there, so a
// broken download never passes for a finished one; the part file goes on failure. Stops with
// "Cancelled" at the next piece, or while bytes are awaited, once `cancelled` answers true.
[[nodiscard]] std::expected<void, std::string> download_file(
    const std::string& component, const std::string& url, const std::filesystem::path& destination,
    const EventSink& emit, const CancelCheck& cancelled, HttpLimits limits = {});

}  // namespace tarnwick::services
