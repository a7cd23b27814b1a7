#pragma once

// A local store laid out as the pages lay it out (tables, default settings rows), in a test's
// folder, with plain SQL access for setting it up and reading it back.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::test {

// The pages' tables, read from the one file that every store's layout comes from.
inline std::string store_schema() {
    std::ifstream file(TARNWICK_SOURCE_DIR "/web/src/lib/schema.sql");
    if (!file) throw std::runtime_error("cannot read web/src/lib/schema.sql");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
inline constexpr const char* DEFAULT_SETTINGS_ROWS =
    "INSERT INTO settings (key, value) VALUES ('host', 'localhost'), ('port', '3306'), ('user', "
    "'root'), ('password', ''), ('backup_path', ''), ('compress_backups', 'false'), "
    "('run_on_startup', 'false'), ('minimize_to_tray', 'true'), ('start_minimized', 'false'), "
    "('auto_verify', 'false'), ('window_size_mode', 'suitable'), ('mysql_data_path', "
    "'C:\\ProgramData\\MySQL\\MySQL Server 8.0\\Data')";

using SqlRow = std::vector<std::optional<std::string>>;

class TestStore {
  public:
    // Opens (creating) `path`; with `layout`, makes the tables and the default settings rows.
    explicit TestStore(std::filesystem::path path, bool layout = true) : path_(std::move(path)) {
        if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) fail("open");
        sqlite3_busy_timeout(db_, 5000);
        if (layout) {
            exec(store_schema());
            exec(DEFAULT_SETTINGS_ROWS);
        }
    }
    ~TestStore() { sqlite3_close_v2(db_); }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }

    // Sets a settings row by its key.
    void set(const std::string& key, const std::string& value) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", -1,
                           &statement, nullptr);
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        int code = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (code != SQLITE_DONE) fail("set " + key);
    }

    // Every row of a query, each value as its text (nothing for NULL).
    [[nodiscard]] std::vector<SqlRow> rows(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(sql);
        std::vector<SqlRow> result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            SqlRow row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                if (text) {
                    row.emplace_back(std::string(
                        text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
                } else {
                    row.emplace_back(std::nullopt);
                }
            }
            result.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return result;
    }

    // The one value of a one-row, one-column query.
    [[nodiscard]] std::optional<std::string> value(const std::string& sql) {
        auto all = rows(sql);
        if (all.size() != 1 || all.front().size() != 1) fail("not one value: " + sql);
        return all.front().front();
    }

  private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
    }
    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
};

}  // namespace tarnwick::test
