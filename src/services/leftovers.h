#pragma once

#include <filesystem>

namespace tarnwick::services {

// Removes what a run of this program that was killed left behind: client option files (which
// hold the password), inflated copies and private servers' folders in the private temporary
// folder with the short links to them that lead nowhere now, half-made verification templates
// in the cache folder (never a whole one), partial backup files in the backup folder that the
// store names, and inflated copies beside the compressed backups its history records. Only
// regular files and folders of the current user, not links, whose names only this program gives
// (partial_file.h, and its own prefixes in the temporary folder) are touched; anything else, and
// a store that cannot be read, is left alone. For the start, before anything of this run writes
// such files.
void remove_leftovers(const std::filesystem::path& store_file,
                      const std::filesystem::path& temp_dir,
                      const std::filesystem::path& cache_dir = {});

}  // namespace tarnwick::services
