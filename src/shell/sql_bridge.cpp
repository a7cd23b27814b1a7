#include "shell/sql_bridge.h"

namespace tarnwick::shell {

class SqlBridge::Connection {};

std::expected<std::filesystem::path, std::string> resolve_database_path(
    std::string_view, const std::filesystem::path&) {
    return std::unexpected(std::string("not built yet"));
}
SqlBridge::SqlBridge(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
SqlBridge::~SqlBridge() = default;
void SqlBridge::load(std::string_view, Done done) {
    done(std::unexpected(std::string("not built yet")));
}
void SqlBridge::execute(std::string_view, std::string, nlohmann::ordered_json, Done done) {
    done(std::unexpected(std::string("not built yet")));
}
void SqlBridge::select(std::string_view, std::string, nlohmann::ordered_json, Done done) {
    done(std::unexpected(std::string("not built yet")));
}
void SqlBridge::close(std::optional<std::string>, Done done) { done(nlohmann::ordered_json(true)); }
void SqlBridge::close_all() {}
void SqlBridge::handle(std::string_view, const nlohmann::ordered_json&, Done done) {
    done(std::unexpected(std::string("not built yet")));
}
std::shared_ptr<SqlBridge::Connection> SqlBridge::find(std::string_view) { return nullptr; }

}  // namespace tarnwick::shell
