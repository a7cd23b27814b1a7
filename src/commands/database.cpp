#include "commands/database.h"

#include "commands/args.h"
#include "commands/task.h"
#include "services/database/listing.h"

namespace tarnwick::commands {

namespace {

// Reads "host", "port", "user", "password" in that order; stops at the first bad one.
std::expected<services::ConnectionValues, std::string> read_connection(const CommandCall& call) {
    auto host = read_arg<std::string>(call, "host");
    if (!host) return std::unexpected(host.error());
    auto port = read_arg<std::uint16_t>(call, "port");
    if (!port) return std::unexpected(port.error());
    auto user = read_arg<std::string>(call, "user");
    if (!user) return std::unexpected(user.error());
    auto password = read_arg<std::string>(call, "password");
    if (!password) return std::unexpected(password.error());
    return services::ConnectionValues{std::move(*host), *port, std::move(*user), std::move(*password)};
}

}  // namespace

void list_databases(CommandCall& call, AppHandle& app) {
    auto connection = read_connection(call);
    if (!connection) return call.respond(std::unexpected(connection.error()));
    answer_from_blocking<std::vector<services::DatabaseInfo>>(
        app, std::move(call.respond), [connection = std::move(*connection)] { return services::list_databases_task(connection); });
}

void list_tables(CommandCall& call, AppHandle& app) {
    auto connection = read_connection(call);
    if (!connection) return call.respond(std::unexpected(connection.error()));
    auto db_name = read_arg<std::string>(call, "dbName");
    if (!db_name) return call.respond(std::unexpected(db_name.error()));
    answer_from_blocking<std::vector<services::TableInfo>>(
        app, std::move(call.respond), [connection = std::move(*connection), db_name = std::move(*db_name)] {
            return services::list_tables_task(connection, db_name);
        });
}

}  // namespace tarnwick::commands
