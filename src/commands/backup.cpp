/*
 * Task commands for dumps and compression. Each reads its arguments, answers the first bad one at
 * once, and otherwise moves the values into a body that the blocking pool runs. The moved
 * responder then answers with the body's result or error.
 */
#include "commands/args.h"
#include "commands/database.h"
#include "commands/task.h"
#include "services/database/dump.h"
#include "services/database/gzip.h"

namespace tarnwick::commands {

void run_backup(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto connection = args.connection();
    auto databases = args.read<std::vector<std::string>>("databases");
    auto dest_path = args.read<std::string>("destPath");
    // All reads happen before this one check, so the answer names the first bad key, and the
    // responder has not been moved yet.
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<std::string>(
        app, std::move(call.respond),
        [connection = std::move(connection), databases = std::move(databases),
         dest_path = std::move(dest_path)] {
            return services::backup_databases(connection, databases, dest_path);
        });
}

void compress_file(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto source_path = args.read<std::string>("sourcePath");
    auto dest_path = args.read<std::string>("destPath");
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<void>(
        app, std::move(call.respond),
        [source_path = std::move(source_path), dest_path = std::move(dest_path)] {
            return services::gzip_file(source_path, dest_path);
        });
}

}  // namespace tarnwick::commands
