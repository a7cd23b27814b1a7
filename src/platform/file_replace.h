#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick::platform {

// Who owns a file: user and group ids here; Windows keeps the owner through ReplaceFile.
struct FileOwner {
    unsigned user = 0;
    unsigned group = 0;
};

// Why a replacement failed: the system's error number, and whether it failed before anything was
// created beside the target (so the caller may still choose to write the target in place).
struct ReplaceFailure {
    int error = 0;
    bool nothing_created = false;
};

// Gives `target` the content `bytes` without ever leaving a torn file: the bytes go to a new file
// beside it with permission bits `mode` (and that owner, where the system allows it), are put on
// the device, and the new file is then renamed over `target`. Readers see the old file or the new
// one. On failure nothing is left beside the target.
[[nodiscard]] std::expected<void, ReplaceFailure> replace_file(
    const std::filesystem::path& target, std::string_view bytes, unsigned mode,
    const std::optional<FileOwner>& owner = std::nullopt);

}  // namespace tarnwick::platform
