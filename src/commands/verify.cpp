/*
 * Reads a connection and "filePath", answering any argument failure at once; otherwise hands the
 * backup verification to answer_from_blocking, whose VerificationResult becomes the answer.
 */
#include "services/database/verify.h"

#include "commands/args.h"
#include "commands/database.h"
#include "commands/task.h"

namespace tarnwick::commands {

void verify_backup(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto connection = args.connection();
    auto file_path = args.read<std::string>("filePath");
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<services::VerificationResult>(
        app, std::move(call.respond),
        [connection = std::move(connection), file_path = std::move(file_path)] {
            // The lambda owns moved copies of both arguments, so it does not refer to this
            // function's locals.
            return services::verify_backup_task(connection, file_path);
        });
}

}  // namespace tarnwick::commands
