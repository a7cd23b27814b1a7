#pragma once

// Databases, dumps and their content on the test server, for the restore and verification tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "services/database/tool.h"
#include "support/fixtures.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

// A source database with awkward data, a trigger (so the dump changes its delimiter) and a view.
inline void create_source(const std::string& db) {
    test::server_sql("DROP DATABASE IF EXISTS `" + db + "`; CREATE DATABASE `" + db + "`;");
    test::server_sql(
        "CREATE TABLE orders (id INT PRIMARY KEY, note TEXT, blob_data BLOB, price DECIMAL(10,2));"
        "INSERT INTO orders SELECT seq, CONCAT('order ', seq, ' it''s \\\\ \\r\\n USE other; "
        "caf\xC3\xA9'),"
        " UNHEX(REPEAT('00FF5C27', seq % 50)), seq * 1.25 FROM seq_1_to_3000;"
        "INSERT INTO orders VALUES (0, NULL, NULL, NULL);"
        "CREATE TABLE `odd name` (`use` INT, `create database` VARCHAR(20));"
        "INSERT INTO `odd name` VALUES (1, 'DROP DATABASE x;'), (2, '\\\\u00e9 \\\\r');"
        "CREATE TABLE audit (id INT);"
        "CREATE TRIGGER orders_audit AFTER INSERT ON orders FOR EACH ROW INSERT INTO audit VALUES "
        "(NEW.id);"
        "CREATE VIEW order_notes AS SELECT id, note FROM orders;",
        db);
}

// A dump made by the client itself: one database, or several with "--databases".
inline void dump(const std::vector<std::string>& databases, const fs::path& file) {
    auto leading = services::mysql_connection_args(test::test_server()->connection());
    ASSERT_TRUE(leading.has_value());
    std::vector<std::string> args = leading->args;
    if (databases.size() > 1) args.push_back("--databases");
    args.insert(args.end(), {"--result-file", file.string(), "--"});
    args.insert(args.end(), databases.begin(), databases.end());
    auto output = services::run_tool("mysqldump", args);
    ASSERT_TRUE(output && output->exit_code == 0)
        << (output ? output->stderr_bytes : output.error());
}

inline void gzip(const fs::path& from, const fs::path& to) {
    auto output = services::run_tool(
        "sh", {"-c", "gzip -c \"$1\" > \"$2\"", "sh", from.string(), to.string()});
    ASSERT_TRUE(output && output->exit_code == 0);
}

// Row count and CHECKSUM TABLE of every base table, by table name.
inline std::map<std::string, std::string> content(const std::string& db) {
    std::map<std::string, std::string> result;
    auto tables =
        test::server_sql("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                         db + "' AND table_type = 'BASE TABLE'");
    std::istringstream lines(tables);
    std::string table;
    std::getline(lines, table);  // heading
    while (std::getline(lines, table)) {
        auto count = test::server_sql("SELECT COUNT(*) FROM `" + table + "`", db);
        auto checksum = test::server_sql("CHECKSUM TABLE `" + table + "`", db);
        result[table] =
            count.substr(count.find('\n') + 1) + checksum.substr(checksum.rfind('\t') + 1);
    }
    return result;
}

}  // namespace tarnwick::test
