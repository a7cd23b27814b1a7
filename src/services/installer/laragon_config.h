#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::services {

// `folder` and `below` joined as the installer joins them: one platform separator between them
// (none when `folder` already ends with one), `below` kept as written, forward slashes included.
[[nodiscard]] std::string join_install_path(std::string_view folder, std::string_view below);

// The PHP version text: the last non-empty part of the PHP folder's path, else "php-8.3".
[[nodiscard]] std::string php_version_text(std::string_view php_folder);

// "php_version={version}" when the line, white space removed at both ends, begins with
// "php_version="; otherwise the line unchanged.
[[nodiscard]] std::string rewrite_php_version_line(std::string_view line, std::string_view version);

// Sets the PHP version in "usr/laragon.ini" of the Laragon folder; a missing file is left
// missing. The file is replaced whole, never torn.
[[nodiscard]] std::expected<void, std::string> set_laragon_php_version(
    const std::string& laragon_folder, const std::string& php_folder);

// Adds the PHP folder and the Laragon installation's MySQL client folder to the user's "Path" in
// the registry, unless a piece of it already is that text, and announces the change.
[[nodiscard]] std::expected<void, std::string> add_install_folders_to_path(
    const std::string& laragon_folder, const std::string& php_folder);

}  // namespace tarnwick::services
