#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform {

// The run-at-login entry of one program.
struct AutostartEntry {
    std::string app_id;                // "com.tarnwick.app": names the entry
    std::string name;                  // "Tarnwick": shown by session managers
    std::filesystem::path executable;  // absolute path of the program
    std::vector<std::string> args;     // launch arguments: {"--minimized"}
};

// Where the entry lives: $XDG_CONFIG_HOME/autostart/<app_id>.desktop (~/.config by default).
[[nodiscard]] std::filesystem::path autostart_entry_path(const AutostartEntry& entry);

[[nodiscard]] std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry& entry);
// Writes the entry (atomically: a temporary file renamed over it) with the current executable
// and arguments; enabling again rewrites it.
[[nodiscard]] std::expected<void, std::string> autostart_enable(const AutostartEntry& entry);
// Removes the entry; nothing to remove is no failure.
[[nodiscard]] std::expected<void, std::string> autostart_disable(const AutostartEntry& entry);

// The absolute path of the running executable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace tarnwick::platform
