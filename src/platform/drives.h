#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick::platform {

// The drive letters a search covers, in order.
inline constexpr std::string_view DRIVE_LETTERS = "CDEFGHIJKLMNOPQRSTUVWXYZ";

// The root folder of drive `letter` (C to Z), nothing when that drive does not exist. Windows:
// "X:\". Linux: by TARNWICK_DRIVES ("C=/srv/c;D=/mnt/d"; when set, only its letters exist, and
// set but empty means no drive at all), else /mnt/<letter in lower case> where that folder
// exists, and / for a C: without one. Entries of TARNWICK_DRIVES that are not a letter C to Z,
// "=" and an absolute folder are ignored, each with one line on standard error.
[[nodiscard]] std::optional<std::filesystem::path> drive_root(char letter);

// A place on a drive written the Windows way below its root ("xampp\mysql\data"), joined to the
// drive's root with the platform's separator; nothing when the drive does not exist.
[[nodiscard]] std::optional<std::filesystem::path> drive_path(char letter,
                                                              std::string_view below_root);

// `base` joined part by part with a place written the Windows way below it ("a\b", "a/b"; empty
// parts dropped), with the platform's separator.
[[nodiscard]] std::filesystem::path joined_windows_path(std::filesystem::path base,
                                                        std::string_view below);

// A Windows path with a drive ("D:/db", "D:\db", "D:db") as a path of this system: the drive's
// root joined with the rest, "\" and "/" alike. Nothing when it has no drive letter C to Z or
// that drive does not exist.
[[nodiscard]] std::optional<std::filesystem::path> drive_form_path(std::string_view windows_path);

}  // namespace tarnwick::platform
