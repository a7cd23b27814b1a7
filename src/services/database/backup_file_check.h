#pragma once

#include <filesystem>

namespace tarnwick::services {

enum class DumpMarkerSearch { found, absent, unreadable };

// Looks for "-- MySQL dump" or "-- MariaDB dump" anywhere in the file's bytes. Reads in chunks
// (overlapping by a marker's length) so files of many gigabytes take constant memory, and never
// decodes the bytes as text: dumps of binary columns are not valid UTF-8. A ".gz" file is
// searched in its inflated bytes, as the restore reads it; one that does not decode up to a
// marker holds none. Only a regular file is read; anything else is unreadable.
[[nodiscard]] DumpMarkerSearch search_dump_marker(const std::filesystem::path& path);

}  // namespace tarnwick::services
