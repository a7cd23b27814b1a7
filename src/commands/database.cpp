/*
 * Task commands that list a server's databases, list one database's tables, or detect local
 * servers. Each passes its values, or none, to a listing service on the blocking pool and answers
 * from there.
 */
#include "commands/database.h"

#include "commands/args.h"
#include "commands/task.h"
#include "services/database/listing.h"
#include "services/diagnostics/services.h"

namespace tarnwick::commands {

void list_databases(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto connection = args.connection();
    // This is answered before any body is queued, so a bad host, port, user or password never
    // reaches the listing service.
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<std::vector<services::DatabaseInfo>>(
        app, std::move(call.respond),
        [connection = std::move(connection)] { return services::list_databases_task(connection); });
}

void list_tables(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto connection = args.connection();
    auto db_name = args.read<std::string>("dbName");
    if (!args.ok()) return call.respond(args.failure());
    answer_from_blocking<std::vector<services::TableInfo>>(
        app, std::move(call.respond),
        [connection = std::move(connection), db_name = std::move(db_name)] {
            return services::list_tables_task(connection, db_name);
        });
}

void detect_services(CommandCall& call, AppHandle& app) {
    // There are no arguments, so the service function itself is the body.
    answer_from_blocking<std::vector<services::DetectedService>>(app, std::move(call.respond),
                                                                 services::detect_services_task);
}

}  // namespace tarnwick::commands
