/*
 * Wraps the SQLite C API for the local store. It builds and parses connection texts around SCHEME,
 * opens connections whose handle closes itself and which wait for locks, and prepares statements
 * into handles that finalize themselves. It also checks an open store for having been deleted,
 * replaced or damaged. Failures come back as text made from the connection's last message and
 * extended error code.
 */
#include "store/sqlite.h"

#include <fmt/format.h>

namespace tarnwick::store {

std::filesystem::path store_file(const std::filesystem::path& app_data_dir) {
    return app_data_dir / STORE_FILE_NAME;
}

std::string connection_text(std::string_view file) { return fmt::format("{}{}", SCHEME, file); }

std::optional<std::string_view> named_file(std::string_view connection_text) {
    if (!connection_text.starts_with(SCHEME)) return std::nullopt;
    // The rest may be empty: "sqlite:" alone gives an empty view, not nullopt.
    return connection_text.substr(SCHEME.size());
}

std::string failure_text(sqlite3* db) {
    return fmt::format("{} (SQLite error {})", sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

std::expected<Database, std::string> open(const std::filesystem::path& file, int flags,
                                          int busy_timeout_ms) {
    // SQLite takes UTF-8 names on every system, whatever the path's native form.
    auto name = file.u8string();
    sqlite3* raw = nullptr;
    int code = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw, flags, nullptr);
    // The handle is wrapped before the code is checked because sqlite3_open_v2 usually returns a
    // handle even when it fails; that handle supplies the error text and is then closed on return.
    Database db(raw);
    if (code != SQLITE_OK)
        return std::unexpected(db ? failure_text(db.get()) : sqlite3_errstr(code));
    sqlite3_busy_timeout(db.get(), busy_timeout_ms);
    return db;
}

bool store_has_moved(sqlite3* db) {
    int moved = 0;
    // A file control that fails counts as not moved.
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

std::string moved_text(const std::filesystem::path& file) {
    return fmt::format("{} was deleted or replaced while the program was running",
                       reinterpret_cast<const char*>(file.u8string().c_str()));
}

std::optional<std::string> damage(sqlite3* db) {
    auto statement = prepare(db, "PRAGMA quick_check");
    if (!statement) return statement.error();
    int code = sqlite3_step(statement->get());
    // quick_check answers with at least one row, so SQLITE_DONE or an error here is reported as a
    // failure.
    if (code != SQLITE_ROW) return failure_text(db);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
    // A NULL text becomes an empty finding, which is not "ok" and so is reported as damage.
    std::string_view finding = text ? text : "";
    if (finding == "ok") return std::nullopt;
    return fmt::format("The store is damaged: {}", finding);
}

std::expected<Statement, std::string> prepare(sqlite3* db, const std::string& sql,
                                              const char** tail) {
    sqlite3_stmt* raw = nullptr;
    // The length counts the terminating NUL, which spares SQLite a copy of the text.
    int code = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, tail);
    // Wrapping before the check finalizes anything SQLite left in `raw` when it failed.
    Statement statement(raw);
    if (code != SQLITE_OK) return std::unexpected(failure_text(db));
    return statement;
}

}  // namespace tarnwick::store
