#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tarnwick::services {

// The bytes a backup takes: a file's length, or for a folder (a raw copy) the total length of the
// regular files anywhere below it, links inside it not followed. A link given as the path itself
// is followed. The error is the system's text.
[[nodiscard]] std::expected<std::uint64_t, std::string> backup_size(const std::string& path);

}  // namespace tarnwick::services
