#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::platform {

// The application's identifier: the name of its per-user folders.
inline constexpr const char* APP_IDENTIFIER = "com.tarnwick.app";

// The current user's folder for short-lived private files (client option files, inflated
// restores, the instance socket): $XDG_RUNTIME_DIR when set, else /tmp/tarnwick-<uid>, created
// 0700. When that name is not a private folder of this user (another user took it first), a
// folder /tmp/tarnwick-<uid>-XXXXXX of this user's instead: an earlier process's, else a new one.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_temp_dir();

// The per-user application-data folder of an app identifier, always absolute: $XDG_DATA_HOME/<id>
// when that is absolute, else <home>/.local/share/<id>, the home being $HOME when absolute, else
// the user's passwd entry. The error says why no such folder could be found. Not created here.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir(
    const std::string& identifier);

// The per-user cache folder of an app identifier, always absolute, for what the program can make
// again at any time: $XDG_CACHE_HOME/<id> when that is absolute, else <home>/.cache/<id>. The
// error says why no such folder could be found. Not created here.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_cache_dir(
    const std::string& identifier);

// The current user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config. Not created here.
[[nodiscard]] std::filesystem::path user_config_dir();

// The platform's path separator as text ("/" here, "\\" on Windows).
[[nodiscard]] const char* path_separator();

}  // namespace tarnwick::platform

namespace tarnwick::platform {

// Puts the folder of the Windows stand-ins (libexec/tarnwick beside the executable's bin folder)
// first on this process's PATH, so the tools are found before anything of the same name.
void put_tool_folder_first_on_path();

}  // namespace tarnwick::platform
