#include "services/database/restore.h"

#include "commands/args.h"
#include "commands/database.h"
#include "commands/task.h"
#include "services/database/backup_contents.h"
#include "services/database/raw_copy.h"

namespace tarnwick::commands {

void run_restore(CommandCall& call, AppHandle& app) {
    auto connection = read_connection(call);
    if (!connection) return call.respond(std::unexpected(connection.error()));
    auto db_name = read_arg<std::string>(call, "dbName");
    if (!db_name) return call.respond(std::unexpected(db_name.error()));
    auto file_path = read_arg<std::string>(call, "filePath");
    if (!file_path) return call.respond(std::unexpected(file_path.error()));
    auto data_path = read_arg<std::string>(call, "mysqlDataPath");
    if (!data_path) return call.respond(std::unexpected(data_path.error()));
    answer_from_blocking<std::string>(
        app, std::move(call.respond),
        [connection = std::move(*connection), db_name = std::move(*db_name),
         file_path = std::move(*file_path), data_path = std::move(*data_path)] {
            return services::restore_database(connection, db_name, file_path, data_path);
        });
}

void list_backup_databases(CommandCall& call, AppHandle& app) {
    auto file_path = read_arg<std::string>(call, "filePath");
    if (!file_path) return call.respond(std::unexpected(file_path.error()));
    answer_from_blocking<std::vector<std::string>>(
        app, std::move(call.respond),
        [file_path = std::move(*file_path)] { return services::list_backup_databases(file_path); });
}

void run_raw_backup(CommandCall& call, AppHandle& app) {
    auto source_dir = read_arg<std::string>(call, "sourceDir");
    if (!source_dir) return call.respond(std::unexpected(source_dir.error()));
    auto dest_dir = read_arg<std::string>(call, "destDir");
    if (!dest_dir) return call.respond(std::unexpected(dest_dir.error()));
    answer_from_blocking<std::string>(
        app, std::move(call.respond),
        [source_dir = std::move(*source_dir), dest_dir = std::move(*dest_dir)] {
            return services::raw_backup_task(source_dir, dest_dir);
        });
}

}  // namespace tarnwick::commands
