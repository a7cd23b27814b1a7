#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/database/mysql_client.h"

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

// {} is the destination folder.
inline constexpr std::string_view RAW_DESTINATION_NOT_OWN_TEXT =
    "{} is not a folder of yours: a raw copy goes only into a folder you own";
// {} is the database, then its tables with their engines ("orders (InnoDB), items (InnoDB)").
inline constexpr std::string_view RAW_BACKUP_UNRESTORABLE_TEXT =
    "Raw backup of {} refused: no raw copy can restore {}. Use an SQL backup for this database.";

// The raw backup of one database's folder into `dest_dir`. Refused, before anything is written,
// for a database that holds tables no raw copy can restore (raw_unrestorable_tables, asked of
// the server through `connection`), and for a destination that is not a folder of the user's
// own (one made here is 0700).
[[nodiscard]] std::expected<std::string, std::string> raw_backup_task(
    const ConnectionValues& connection, const std::string& source_dir, const std::string& dest_dir);

}  // namespace tarnwick::services
