#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

struct DatabaseInfo {
    std::string name;
    std::uint64_t tables_count = 0;
    double size_mb = 0.0;
};

struct TableInfo {
    std::string name;
    std::uint64_t row_count = 0;
    double data_size_mb = 0.0;
};

void to_json(nlohmann::ordered_json& json, const DatabaseInfo& info);
void to_json(nlohmann::ordered_json& json, const TableInfo& info);

inline constexpr std::string_view LIST_DATABASES_STATEMENT =
    "SELECT table_schema, COUNT(*), SUM(data_length + index_length) / 1024 / 1024 FROM "
    "information_schema.tables WHERE table_schema NOT IN ('information_schema', 'mysql', "
    "'performance_schema', 'sys') GROUP BY table_schema;";
inline constexpr std::string_view LIST_TABLES_STATEMENT =
    "SELECT table_name, table_rows, data_length / 1024 / 1024 FROM information_schema.tables "
    "WHERE table_schema = DATABASE();";

// A field of the client's batch output as the server holds it: the client escapes backslash, tab,
// line feed and NUL there.
[[nodiscard]] std::string unescape_batch_field(std::string_view field);

// One parsed row of the client's tab-separated output: name, count, size.
struct ListingRow {
    std::string name;
    std::uint64_t count = 0;
    double size = 0.0;
};

// The row rules shared by both listings: header dropped, blank and short lines skipped, numbers
// that do not parse as 0, the name unescaped from the client's batch escaping.
[[nodiscard]] std::vector<ListingRow> parse_listing_rows(std::string_view text);

[[nodiscard]] std::expected<std::vector<DatabaseInfo>, std::string> list_databases_task(
    const ConnectionValues& connection);
[[nodiscard]] std::expected<std::vector<TableInfo>, std::string> list_tables_task(
    const ConnectionValues& connection, const std::string& db_name);

}  // namespace tarnwick::services
