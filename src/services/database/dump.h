#pragma once

#include <expected>
#include <string>
#include <vector>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

// The dump tool's own arguments after the leading connection arguments: "--databases" for two
// or more names, "--routines", "--events" and "--triggers", the result file, then "--" so that no
// database name can be read as an option, then the names in the order given.
[[nodiscard]] std::vector<std::string> dump_arguments(const std::vector<std::string>& databases,
                                                      const std::string& result_path);

// Dumps the databases with "mysqldump", which writes the file itself, under the partial name
// first; the file is the user's alone and gets `result_path` only when the dump is complete.
// Answers "Backup of {name} completed successfully." or "Backup of {n} databases completed
// successfully.", or the tool's standard error (or its start error) whole. After a failure
// nothing of the dump is left: the partial file is removed and the result path is untouched.
[[nodiscard]] std::expected<std::string, std::string> backup_databases(
    const ConnectionValues& connection, const std::vector<std::string>& databases,
    const std::string& result_path);

}  // namespace tarnwick::services
