#include "services/database/dump.h"

#include <fmt/format.h>

namespace tarnwick::services {

std::vector<std::string> dump_arguments(const std::vector<std::string>& databases,
                                        const std::string& result_path) {
    std::vector<std::string> args;
    if (databases.size() >= 2) args.push_back("--databases");
    args.insert(args.end(), {"--result-file", result_path, "--"});
    args.insert(args.end(), databases.begin(), databases.end());
    return args;
}

std::expected<std::string, std::string> backup_databases(const ConnectionValues& connection,
                                                         const std::vector<std::string>& databases,
                                                         const std::string& result_path) {
    // Without a name the tool would answer its usage text; no caller sends an empty list.
    if (databases.empty())
        return std::unexpected(std::string("No database was chosen for the backup."));
    auto dumped = run_mysql_tool("mysqldump", connection, dump_arguments(databases, result_path));
    if (!dumped) return std::unexpected(dumped.error());
    if (databases.size() == 1)
        return fmt::format("Backup of {} completed successfully.", databases.front());
    return fmt::format("Backup of {} databases completed successfully.", databases.size());
}

}  // namespace tarnwick::services
