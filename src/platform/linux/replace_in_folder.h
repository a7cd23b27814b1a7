#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_replace.h"

namespace tarnwick::platform {

// replace_file for the entry `name` of a folder held open as `folder` (an O_PATH descriptor will
// do): the new file is made and renamed within that folder, whatever its path names by then.
[[nodiscard]] std::expected<void, ReplaceFailure> replace_in_folder(
    int folder, const std::string& name, std::string_view bytes, unsigned mode,
    const std::optional<FileOwner>& owner);

}  // namespace tarnwick::platform
