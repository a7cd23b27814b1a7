#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "services/installer/cancel.h"

namespace tarnwick::services {

// Unpacks the ZIP archive at `archive` into `target`, replacing what the folder held, and lifts
// the contents of a single top-level folder into `target`. The archive is unpacked into a new
// folder beside the target, which replaces the target only when everything has been written: a
// failure or a cancel (`cancelled`, asked before each member; "Cancelled") leaves the old folder
// as it was. Members whose names leave the folder are skipped.
[[nodiscard]] std::expected<void, std::string> extract_zip(const std::filesystem::path& archive,
                                                           const std::filesystem::path& target,
                                                           const CancelCheck& cancelled);

}  // namespace tarnwick::services
