#pragma once

#include <cstddef>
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

// The largest document taken: the real one is well under a kilobyte, and a server that sends an
// endless body must not fill memory.
inline constexpr std::size_t SETUP_CONFIG_LIMIT = 1024 * 1024;

// Fetches and decodes the document at `url`; a body over SETUP_CONFIG_LIMIT is refused with
// "error decoding response body" as soon as it passes the limit.
[[nodiscard]] std::expected<SetupConfig, std::string> fetch_setup_config(const std::string& url);

}  // namespace tarnwick::services
