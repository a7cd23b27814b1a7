#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

// The dump tool's own arguments after the leading connection arguments: "--databases" for two
// or more names, "--single-transaction" when the dump may read from one snapshot
// (dump_snapshot.h), "--routines", "--events" and "--triggers", then "--" so that no database
// name can be read as an option, then the names in the order given. The dump comes on the tool's
// standard output, which is the file the program opened for it.
[[nodiscard]] std::vector<std::string> dump_arguments(const std::vector<std::string>& databases,
                                                      bool snapshot);

inline constexpr std::string_view BACKUP_FILE_NOT_CREATED_TEXT =
    "Could not create the backup file {}: {}";

// Dumps the databases with "mysqldump", from one snapshot when all their tables are InnoDB, else
// with the tool's table locks, into a partial file that this program creates new and
// private beside `result_path` (partial_file.h) and hands the tool as its standard output; the
// file gets `result_path` only when the dump is complete. Answers "Backup of {name} completed
// successfully." or "Backup of {n} databases completed successfully.", or the tool's standard
// error (or its start error, or BACKUP_FILE_NOT_CREATED_TEXT) whole. After a failure nothing of
// the dump is left: the partial file is removed and the result path is untouched.
[[nodiscard]] std::expected<std::string, std::string> backup_databases(
    const ConnectionValues& connection, const std::vector<std::string>& databases,
    const std::string& result_path);

}  // namespace tarnwick::services
