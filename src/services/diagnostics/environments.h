#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::services {

// Which local server stacks are installed.
struct DetectedEnvironments {
    bool laragon = false;
    bool xampp = false;
    bool wamp = false;
};
void to_json(nlohmann::ordered_json& json, const DetectedEnvironments& environments);

// The Laragon folder: a registry value naming it (current user, then the machine's 64-bit and
// 32-bit keys) as stored, else the first of C:\laragon, D:\laragon, E:\laragon that holds
// laragon.exe. Only looks; the folder a registry value names need not exist.
[[nodiscard]] std::expected<std::string, std::string> find_laragon_path();

[[nodiscard]] DetectedEnvironments get_detected_environments();

[[nodiscard]] bool is_laragon_installed();

}  // namespace tarnwick::services
