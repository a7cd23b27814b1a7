#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

inline constexpr std::string_view DATA_PATH_NOT_CONFIGURED_TEXT =
    "MySQL Data Path is not configured in settings.";
// {} is the database.
inline constexpr std::string_view RAW_TARGET_HELD_TEXT =
    "The server holds {} open; stop it before a raw restore";
// {} is the database, then the tables the server could not open.
inline constexpr std::string_view RAW_TABLES_UNUSABLE_TEXT =
    "Raw restore of {} copied the files, but the server cannot open {}. Raw copies serve MyISAM "
    "and Aria tables; InnoDB tables need a dump.";

// The folder a raw restore fills: the data path joined with the database name.
[[nodiscard]] std::string raw_target_folder(const std::string& data_path,
                                            const std::string& database);
// A database name that stays one folder inside the data folder; else "Invalid database name for
// a raw restore: {}".
[[nodiscard]] std::expected<void, std::string> check_raw_database_name(const std::string& database);

// The tables a raw copy folder holds, by the names of their files as the server writes them
// (its own encoding of a name, which the server reads back): every file of a table's engine at
// the top of the folder, partitions counted for their table, the server's own temporary files
// left out. Each name once, in order.
[[nodiscard]] std::vector<std::string> raw_table_files(const std::string& folder);

// The database a folder of the data folder holds, by the folder's own name (its last component,
// separators at the end left out).
[[nodiscard]] std::string raw_folder_database(const std::string& folder);

// The tables of the database in `folder` that no raw copy can restore, each as "name (engine)":
// those of every engine but the ones whose tables live whole in the folder (MyISAM, Aria, CSV,
// Archive, and those that hold no data of their own: Memory, Blackhole, Merge). The configured
// server names them from information_schema; when no server answers, or it knows no table of
// that database, the folder's InnoDB files do. A server that answers with an error gives "Could not
// ask the server which engines {} uses:
// {}".
[[nodiscard]] std::expected<std::vector<std::string>, std::string> raw_unrestorable_tables(
    const ConnectionValues& connection, const std::string& folder);

// Copies a raw copy folder into the database's folder in the data folder. When the configured
// server answers, a database it holds is never copied over, and after the copy each copied
// table must open through it, or the answer names those that do not. A server that does not
// answer is taken as stopped, as a raw restore wants it. A restore that fails leaves the
// database's folder as it was before: what the copy added is removed and what it overwrote is put
// back, so no orphan file (an InnoDB tablespace) keeps the server from taking the database later.
[[nodiscard]] std::expected<std::string, std::string> raw_restore(
    const ConnectionValues& connection, const std::string& database, const std::string& backup_path,
    const std::string& data_path);

}  // namespace tarnwick::services
