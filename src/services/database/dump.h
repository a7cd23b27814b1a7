#pragma once

#include <expected>
#include <string>
#include <vector>

#include "services/database/tool.h"

namespace tarnwick::services {

// The dump tool's own arguments after the leading connection arguments: "--databases" for two
// or more names, the result file, then "--" so that no database name can be read as an option,
// then the names in the order given.
[[nodiscard]] std::vector<std::string> dump_arguments(const std::vector<std::string>& databases,
                                                      const std::string& result_path);

// Dumps the databases into `result_path` with "mysqldump", which writes the file itself. Answers
// "Backup of {name} completed successfully." or "Backup of {n} databases completed
// successfully.", or the tool's standard error (or its start error) whole. Whatever the tool left
// at the result path after a failure stays there.
[[nodiscard]] std::expected<std::string, std::string> backup_databases(
    const ConnectionValues& connection, const std::vector<std::string>& databases,
    const std::string& result_path);

}  // namespace tarnwick::services
