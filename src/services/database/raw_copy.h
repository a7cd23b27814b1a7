#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tarnwick::services {

// The arguments of the copy run after source and target: subfolders (empty ones too), 32
// threads, 3 retries 5 seconds apart.
[[nodiscard]] std::vector<std::string> copy_run_args(const std::string& source,
                                                     const std::string& target);

// Copies the folder `source` into `target` with "robocopy". Exit codes 0 to 7 succeed; from 8 on
// some files could not be copied or the run failed, which gives "Robocopy failed with code {}:
// {}"; a tool that cannot be started gives "Failed to execute robocopy: {}".
[[nodiscard]] std::expected<void, std::string> run_copy(const std::string& source,
                                                        const std::string& target);

// The raw backup of one database's folder into `dest_dir`.
[[nodiscard]] std::expected<std::string, std::string> raw_backup_task(const std::string& source_dir,
                                                                      const std::string& dest_dir);

}  // namespace tarnwick::services
