#include <variant>

#include "commands/args.h"
#include "commands/database.h"
#include "commands/task.h"
#include "services/database/dump.h"
#include "services/database/gzip.h"

namespace tarnwick::commands {

namespace {

std::expected<std::string, std::string> backup_task(const services::ConnectionValues& connection,
                                                    const std::vector<std::string>& databases,
                                                    const std::string& dest_path) {
    return services::backup_databases(connection, databases, dest_path);
}

std::expected<std::monostate, std::string> compress_task(const std::string& source_path,
                                                         const std::string& dest_path) {
    auto compressed = services::gzip_file(source_path, dest_path);
    if (!compressed) return std::unexpected(compressed.error());
    return std::monostate{};
}

}  // namespace

void run_backup(CommandCall& call, AppHandle& app) {
    auto connection = read_connection(call);
    if (!connection) return call.respond(std::unexpected(connection.error()));
    auto databases = read_arg<std::vector<std::string>>(call, "databases");
    if (!databases) return call.respond(std::unexpected(databases.error()));
    auto dest_path = read_arg<std::string>(call, "destPath");
    if (!dest_path) return call.respond(std::unexpected(dest_path.error()));
    answer_from_blocking<std::string>(
        app, std::move(call.respond),
        [connection = std::move(*connection), databases = std::move(*databases),
         dest_path = std::move(*dest_path)] {
            return backup_task(connection, databases, dest_path);
        });
}

void compress_file(CommandCall& call, AppHandle& app) {
    auto source_path = read_arg<std::string>(call, "sourcePath");
    if (!source_path) return call.respond(std::unexpected(source_path.error()));
    auto dest_path = read_arg<std::string>(call, "destPath");
    if (!dest_path) return call.respond(std::unexpected(dest_path.error()));
    answer_from_blocking<std::monostate>(
        app, std::move(call.respond),
        [source_path = std::move(*source_path), dest_path = std::move(*dest_path)] {
            return compress_task(source_path, dest_path);
        });
}

}  // namespace tarnwick::commands
