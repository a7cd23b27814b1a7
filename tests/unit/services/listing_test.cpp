/*
 * Tests parse_listing_rows, which turns tab-separated query output (the first line a header) into
 * rows of name, count and size, and the JSON form of DatabaseInfo and TableInfo. rows_of flattens
 * each row into a tuple, so whole results can be compared with one EXPECT_EQ.
 */
#include "services/database/listing.h"

#include <gtest/gtest.h>

namespace tarnwick::services {
namespace {

std::vector<std::tuple<std::string, std::uint64_t, double>> rows_of(std::string_view text) {
    std::vector<std::tuple<std::string, std::uint64_t, double>> rows;
    for (auto& row : parse_listing_rows(text)) rows.emplace_back(row.name, row.count, row.size);
    return rows;
}

// The rows show the rules: the header line is skipped, CR LF is accepted, lines with fewer than
// three fields are dropped and extra fields ignored. Blank and whitespace-only lines are skipped
// and NULL reads as 0. A count must be digits with an optional +, or it becomes 0; 2^64 overflows
// to 0. The name is not trimmed, and backslash escapes for backslash, tab, newline and NUL are
// decoded. The length 19 keeps the embedded NUL in the expected name.
TEST(ListingRows, FollowTheRowRules) {
    using Rows = std::vector<std::tuple<std::string, std::uint64_t, double>>;
    struct Case {
        const char* what;
        std::string text;
        Rows rows;
    };
    const std::vector<Case> cases{
        {"header only", "table_schema\tCOUNT(*)\tsize\n", {}},
        {"nothing", "", {}},
        {"plain",
         "h\th\th\nshop\t3\t0.04687500\nblog\t12\t1.5\n",
         {{"shop", 3, 0.046875}, {"blog", 12, 1.5}}},
        {"crlf", "h\th\th\r\nshop\t3\t0.5\r\nblog\t1\t2\r\n", {{"shop", 3, 0.5}, {"blog", 1, 2.0}}},
        {"no final newline", "h\nshop\t3\t0.5", {{"shop", 3, 0.5}}},
        {"NULLs", "h\nv\tNULL\tNULL\n", {{"v", 0, 0.0}}},
        {"short and long lines", "h\na\t1\nb\t2\t3\t4\n", {{"b", 2, 3.0}}},
        {"blank lines", "h\n\n   \t \nc\t1\t1\n", {{"c", 1, 1.0}}},
        {"count with a space or sign",
         "h\nd\t 5\t1\ne\t+7\t1\nf\t-7\t1\n",
         {{"d", 0, 1.0}, {"e", 7, 1.0}, {"f", 0, 1.0}}},
        {"count too big", "h\ng\t18446744073709551616\t1\n", {{"g", 0, 1.0}}},
        {"empty fields kept", "h\n\t4\t\n", {{"", 4, 0.0}}},
        {"name untrimmed", "h\n my db \t1\t1\n", {{" my db ", 1, 1.0}}},
        {"batch escapes",
         "h\nback\\\\slash\\ttab\\nnl\\0z\t1\t1\n",
         {{std::string("back\\slash\ttab\nnl\0z", 19), 1, 1.0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_of(c.text), c.rows) << c.what;
}

// ordered_json keeps keys in insertion order, so the dump shows the order in which each struct's
// fields are written.
TEST(ListingRows, RecordsSerialiseInDeclarationOrder) {
    nlohmann::ordered_json db = DatabaseInfo{"shop", 3, 0.5};
    nlohmann::ordered_json table = TableInfo{"orders", 10, 0.25};
    EXPECT_EQ(db.dump(), R"({"name":"shop","tables_count":3,"size_mb":0.5})");
    EXPECT_EQ(table.dump(), R"({"name":"orders","row_count":10,"data_size_mb":0.25})");
}

}  // namespace
}  // namespace tarnwick::services
