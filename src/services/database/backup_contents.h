#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tarnwick::services {

// The databases a backup file creates or selects of its own, as the "mysql" client would meet
// them, each once in the order they first appear; empty for a dump of one database, which loads
// into whatever database it is given. Nothing is loaded and nothing is written: a ".gz" file is
// inflated as a stream straight into the scan. The error is the text for the user: a file that
// cannot be opened, is not a regular file, cannot be read or does not decode.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_backup_databases(
    const std::string& file_path);

}  // namespace tarnwick::services
