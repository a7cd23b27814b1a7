#include "services/database/verify.h"

#include "commands/args.h"
#include "commands/database.h"
#include "commands/task.h"

namespace tarnwick::commands {

void verify_backup(CommandCall& call, AppHandle& app) {
    auto connection = read_connection(call);
    if (!connection) return call.respond(std::unexpected(connection.error()));
    auto file_path = read_arg<std::string>(call, "filePath");
    if (!file_path) return call.respond(std::unexpected(file_path.error()));
    answer_from_blocking<services::VerificationResult>(
        app, std::move(call.respond),
        [connection = std::move(*connection), file_path = std::move(*file_path)] {
            return services::verify_backup_task(connection, file_path);
        });
}

}  // namespace tarnwick::commands
