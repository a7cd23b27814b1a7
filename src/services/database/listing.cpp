/*
 * Runs the mysql client with one listing statement, parses its tab-separated batch output into
 * name, count and size rows, and turns those into database or table records whose JSON keeps a
 * fixed key order. Both listings share parse_listing_rows, whose field parsers fall back to 0
 * rather than fail.
 */
#include "services/database/listing.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "text/ascii.h"

namespace tarnwick::services {

void to_json(nlohmann::ordered_json& json, const DatabaseInfo& info) {
    json = {{"name", info.name}, {"tables_count", info.tables_count}, {"size_mb", info.size_mb}};
}

void to_json(nlohmann::ordered_json& json, const TableInfo& info) {
    json = {
        {"name", info.name}, {"row_count", info.row_count}, {"data_size_mb", info.data_size_mb}};
}

namespace {

// Digits with an optional leading plus sign, within 64 bits; anything else is 0.
std::uint64_t parse_count(std::string_view field) {
    // "+12" gives 12; "-3", "NULL", "" or a value past 2^64-1 (from_chars reports it out of range)
    // give 0.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return 0;
    for (char c : field) {
        if (c < '0' || c > '9') return 0;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size()) return 0;
    return value;
}

double parse_size(std::string_view field) {
    // "12.50" gives 12.5; "NULL" or "12.5x" give 0.0, because the whole field must be consumed.
    if (field.empty() || std::isspace(static_cast<unsigned char>(field.front()))) return 0.0;
    double value = 0.0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size()) return 0.0;
    return value;
}

bool is_blank(std::string_view line) {
    for (char c : line) {
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string unescape_batch_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    // "a\\tb" becomes "a", tab, "b"; an unknown escape such as "\\x", or a lone backslash at the
    // end, is copied as it stands.
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            char next = field[i + 1];
            char decoded = next == '\\'  ? '\\'
                           : next == 't' ? '\t'
                           : next == 'n' ? '\n'
                           : next == '0' ? '\0'
                                         : 0;
            // The NUL escape is tested by name because its decoded value equals the 0 that marks
            // an unknown escape.
            if (decoded != 0 || next == '0') {
                out.push_back(decoded);
                ++i;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<ListingRow> parse_listing_rows(std::string_view text) {
    std::vector<ListingRow> rows;
    std::size_t start = 0;
    bool header = true;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line =
            end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Only a line ended by a newline loses a carriage return; the last line, without one,
        // keeps it.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first line is the column header, printed since the client is not asked to leave it
        // out.
        if (header) {
            header = false;
            continue;
        }
        if (is_blank(line)) continue;
        auto fields = text::split(line, '\t');
        // Lines with fewer than three fields are skipped; fields past the third are ignored.
        if (fields.size() < 3) continue;
        rows.push_back(
            {unescape_batch_field(fields[0]), parse_count(fields[1]), parse_size(fields[2])});
    }
    return rows;
}

std::expected<std::vector<DatabaseInfo>, std::string> list_databases_task(
    const ConnectionValues& connection) {
    auto output =
        run_mysql_tool("mysql", connection, {"-e", std::string(LIST_DATABASES_STATEMENT)});
    if (!output) return std::unexpected(output.error());
    std::vector<DatabaseInfo> result;
    for (auto& row : parse_listing_rows(*output))
        result.push_back({std::move(row.name), row.count, row.size});
    return result;
}

std::expected<std::vector<TableInfo>, std::string> list_tables_task(
    const ConnectionValues& connection, const std::string& db_name) {
    // -D makes DATABASE() in the statement name this database, and the name goes as its own
    // argument rather than into the SQL text.
    auto output = run_mysql_tool("mysql", connection,
                                 {"-D", db_name, "-e", std::string(LIST_TABLES_STATEMENT)});
    if (!output) return std::unexpected(output.error());
    std::vector<TableInfo> result;
    for (auto& row : parse_listing_rows(*output))
        result.push_back({std::move(row.name), row.count, row.size});
    return result;
}

}  // namespace tarnwick::services
