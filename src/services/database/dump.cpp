#include "services/database/dump.h"

#include <fmt/format.h>

#include "platform/system_error.h"
#include "services/database/partial_file.h"

namespace tarnwick::services {

std::vector<std::string> dump_arguments(const std::vector<std::string>& databases) {
    std::vector<std::string> args;
    if (databases.size() >= 2) args.push_back("--databases");
    // Without these the tool leaves out procedures, functions and events, and a restore would
    // lose them without a word; triggers are the tool's default, named so no option file turns
    // them off.
    args.insert(args.end(), {"--routines", "--events", "--triggers", "--"});
    args.insert(args.end(), databases.begin(), databases.end());
    return args;
}

std::expected<std::string, std::string> backup_databases(const ConnectionValues& connection,
                                                         const std::vector<std::string>& databases,
                                                         const std::string& result_path) {
    // Without a name the tool would answer its usage text; no caller sends an empty list.
    if (databases.empty())
        return std::unexpected(std::string("No database was chosen for the backup."));
    // The tool never opens a name itself: given one, it would write through a link or into
    // another user's file put there first. The file it writes is one this program has just
    // created, and it never passes for a backup until it is complete.
    auto partial = create_partial_file(result_path);
    if (!partial) {
        return std::unexpected(fmt::format(fmt::runtime(BACKUP_FILE_NOT_CREATED_TEXT), result_path,
                                           platform::system_error_text(partial.error())));
    }
    auto dumped = run_mysql("mysqldump", connection, dump_arguments(databases), nullptr,
                            platform::STDOUT_LIMIT, &partial->file);
    std::expected<void, std::string> done;
    if (!dumped) {
        done = std::unexpected(dumped.error());
    } else if (dumped->exit_code != 0) {
        done = std::unexpected(mysql_failure_text("mysqldump", connection, *dumped));
    } else if (auto closed = partial->file.close(); !closed) {
        done = std::unexpected(fmt::format(fmt::runtime(BACKUP_FILE_NOT_CREATED_TEXT), result_path,
                                           platform::system_error_text(closed.error())));
    } else {
        done = name_partial_file(*partial, result_path);
    }
    if (!done) {
        remove_partial_file(*partial);
        return std::unexpected(done.error());
    }
    if (databases.size() == 1)
        return fmt::format("Backup of {} completed successfully.", databases.front());
    return fmt::format("Backup of {} databases completed successfully.", databases.size());
}

}  // namespace tarnwick::services
