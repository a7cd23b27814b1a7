#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::platform {

// The longest path a local socket may be bound or reached by (the system's sun_path, less its
// closing NUL).
[[nodiscard]] std::size_t socket_path_limit();

// A new symbolic link of the current user's to `folder`, under a short name of its own in the
// system's shared temporary folder (/tmp/tarnwick-sock-XXXXXXXXXXXXXXXX), so that a socket made in
// a deeply nested folder can still be named within socket_path_limit(). What is made through the
// link lands in `folder` itself; the sticky shared folder keeps others from replacing the link.
// The error is the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_short_link(
    const std::filesystem::path& folder);

// Removes the current user's links made by create_short_link whose folder is gone: a program
// killed mid-verification leaves its link behind when its folder is swept. Links that still
// reach a folder, and anyone else's, stay.
void remove_dangling_short_links();

}  // namespace tarnwick::platform
