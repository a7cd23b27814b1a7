#include "services/database/dump.h"

#include <fmt/format.h>

#include "platform/system_error.h"
#include "services/database/dump_snapshot.h"
#include "services/database/partial_file.h"

namespace tarnwick::services {

std::vector<std::string> dump_arguments(const std::vector<std::string>& databases, bool snapshot) {
    std::vector<std::string> args;
    if (databases.size() >= 2) args.push_back("--databases");
    // The tool's default locks every table of a database for its whole dump, and every writer
    // waits that long. A snapshot holds no table, and is as consistent, but only of InnoDB
    // tables.
    if (snapshot) args.push_back("--single-transaction");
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
    // Decided once, before the dump: an engine changed after the check does not change it. A
    // table altered or emptied while the snapshot's dump runs fails the dump (the server's
    // "Table definition has changed"), which then keeps nothing, like any other failure.
    const bool snapshot = dump_can_use_snapshot(connection, databases);
    auto dumped = run_mysql("mysqldump", connection, dump_arguments(databases, snapshot), nullptr,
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
