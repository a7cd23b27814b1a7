#pragma once

#include <string>
#include <string_view>

namespace tarnwick::services {

// What a backup file is called while it is being written: the name it gets once complete, with
// this after it, so that nothing cut short by a failure or a kill ever looks like a backup.
inline constexpr std::string_view PART_SUFFIX = ".part";

[[nodiscard]] inline std::string partial_file_path(const std::string& path) {
    return path + std::string(PART_SUFFIX);
}

}  // namespace tarnwick::services
