#include "commands/database.h"

#include "commands/args.h"
#include "commands/task.h"
#include "services/database/listing.h"
#include "services/diagnostics/services.h"

namespace tarnwick::commands {

void list_databases(CommandCall& call, AppHandle& app) {
    auto connection = read_connection(call);
    if (!connection) return call.respond(std::unexpected(connection.error()));
    answer_from_blocking<std::vector<services::DatabaseInfo>>(
        app, std::move(call.respond), [connection = std::move(*connection)] {
            return services::list_databases_task(connection);
        });
}

void list_tables(CommandCall& call, AppHandle& app) {
    auto connection = read_connection(call);
    if (!connection) return call.respond(std::unexpected(connection.error()));
    auto db_name = read_arg<std::string>(call, "dbName");
    if (!db_name) return call.respond(std::unexpected(db_name.error()));
    answer_from_blocking<std::vector<services::TableInfo>>(
        app, std::move(call.respond),
        [connection = std::move(*connection), db_name = std::move(*db_name)] {
            return services::list_tables_task(connection, db_name);
        });
}

void detect_services(CommandCall& call, AppHandle& app) {
    answer_from_blocking<std::vector<services::DetectedService>>(app, std::move(call.respond),
                                                                 services::detect_services_task);
}

}  // namespace tarnwick::commands
