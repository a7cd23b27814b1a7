/*
 * Task commands for restoring a dump, listing the databases a backup file names, and making a raw
 * copy of a data folder. Each reads its arguments on a runtime worker and answers the first bad
 * one at once. Otherwise it answers from a body on the blocking pool.
 */
#include "services/database/restore.h"

#include "commands/args.h"
#include "commands/database.h"
#include "commands/task.h"
#include "services/database/backup_contents.h"
#include "services/database/raw_copy.h"

namespace tarnwick::commands {

void run_restore(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto connection = args.connection();
    auto db_name = args.read<std::string>("dbName");
    auto file_path = args.read<std::string>("filePath");
    // All four keys are required. A missing one fails the call before "external" is looked at,
    // because read_optional then returns its default.
    auto data_path = args.read<std::string>("mysqlDataPath");
    // A file the user chose, after the page showed what it writes; without the key, a backup of
    // the history, which must be one of the program's own.
    bool external = args.read_optional<bool>("external", false);
    // A non-boolean "external" also fails here; a missing one does not.
    if (!args.ok()) return call.respond(args.failure());
    // For example, {"external": true} gives named_databases, and a call without the key gives
    // own_backup.
    auto scope = external ? services::LoadScope::named_databases : services::LoadScope::own_backup;
    answer_from_blocking<std::string>(
        app, std::move(call.respond),
        [connection = std::move(connection), db_name = std::move(db_name),
         file_path = std::move(file_path), data_path = std::move(data_path), scope] {
            return services::restore_database(connection, db_name, file_path, data_path, scope);
        });
}

void list_backup_databases(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto file_path = args.read<std::string>("filePath");
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<services::BackupContents>(
        app, std::move(call.respond),
        [file_path = std::move(file_path)] { return services::list_backup_databases(file_path); });
}

void run_raw_backup(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto source_dir = args.read<std::string>("sourceDir");
    auto dest_dir = args.read<std::string>("destDir");
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<std::string>(
        app, std::move(call.respond),
        [source_dir = std::move(source_dir), dest_dir = std::move(dest_dir)] {
            return services::raw_backup_task(source_dir, dest_dir);
        });
}

}  // namespace tarnwick::commands
