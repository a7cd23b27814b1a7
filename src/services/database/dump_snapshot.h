#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

// Answers 1 when every table of the client's current database is InnoDB, else 0 (also when no
// database is selected). Everything that holds rows counts, whatever its type: a base table, a
// system-versioned table, a sequence (whose engine may be Aria), and any type a later server adds.
// Only views, which hold none, are left out. A table whose engine the server cannot tell (ENGINE
// is NULL: a broken table, a missing engine plugin) is not InnoDB.
inline constexpr std::string_view SNAPSHOT_CHECK_STATEMENT =
    "SELECT DATABASE() IS NOT NULL AND NOT EXISTS (SELECT 1 FROM information_schema.TABLES WHERE "
    "TABLE_SCHEMA = DATABASE() AND TABLE_TYPE NOT IN ('VIEW', 'SYSTEM VIEW') AND (ENGINE IS NULL "
    "OR ENGINE <> 'InnoDB'))";

// Whether the dump of `databases` may read all of them from one InnoDB snapshot instead of
// locking each database's tables for its whole run, which holds up every writer (a site on that
// server) until the dump ends. Only InnoDB keeps a snapshot: the rows of a MyISAM, Aria (even
// TRANSACTIONAL=1), MEMORY or other table would be read as they change, so one such table keeps
// the locks. Each database is selected by the client, never written into the statement, so the
// server resolves its name as the dump tool will. When the check cannot run or answers anything
// but yes, the answer is no: the locks are always consistent, and the dump then says what is
// wrong with the server or the name.
[[nodiscard]] bool dump_can_use_snapshot(const ConnectionValues& connection,
                                         const std::vector<std::string>& databases);

}  // namespace tarnwick::services
