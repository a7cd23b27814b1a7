#pragma once

#include <filesystem>
#include <string>

#include "host/app.h"

namespace tarnwick {

// The stored window size mode in the store file `db`, opened read-only: "suitable" when the file
// is missing or unreadable, the query fails or the value is not text. Never creates the file.
[[nodiscard]] std::string read_window_size_mode(const std::filesystem::path& db);

// At start: sizes "main" by the stored mode, without the unmaximise step.
void apply_window_size_mode(AppHandle& app);

}  // namespace tarnwick
