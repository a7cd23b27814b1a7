#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::services {

// One download of the setup configuration.
struct InstallComponent {
    std::string url;
    std::string version;
    std::optional<bool> is_exe;
    std::optional<std::string> target_subfolder;
};

// The setup configuration document: where the Laragon installer and the two archives come from.
struct SetupConfig {
    InstallComponent laragon;
    InstallComponent php;
    InstallComponent phpmyadmin;
};

// Decodes the document: listed keys exactly once with their types, other keys ignored, nothing
// but white space after the object. Any fault is "error decoding response body".
[[nodiscard]] std::expected<SetupConfig, std::string> decode_setup_config(std::string_view body);

// Fetches and decodes the document at `url`.
[[nodiscard]] std::expected<SetupConfig, std::string> fetch_setup_config(const std::string& url);

}  // namespace tarnwick::services
