#include "services/scheduler/store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace tarnwick::services {

namespace {

constexpr std::string_view SCHEME = "sqlite:";

std::string failure_text(sqlite3* db) {
    return fmt::format("{} (SQLite error {})", sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

bool is_lock(sqlite3* db) {
    int code = sqlite3_errcode(db);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// False when the statement could not be prepared.
bool prepare(sqlite3* db, const std::string& sql, Statement& statement) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    statement.reset(raw);
    return true;
}

// Reads one column into `value`, reusing the text buffer it already holds.
void read_column(sqlite3_stmt* statement, int column, StoreValue& value) {
    auto bytes_of = [&] {
        return static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    };
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            value = static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
            return;
        case SQLITE_FLOAT:
            value = sqlite3_column_double(statement, column);
            return;
        case SQLITE_TEXT: {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            if (!std::holds_alternative<std::string>(value)) value = std::string();
            std::get<std::string>(value).assign(text ? text : "", bytes_of());
            return;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            value = StoreBlob{std::string(bytes ? bytes : "", bytes_of())};
            return;
        }
        default:
            value = std::monostate{};
    }
}

// The first read of a freshly opened file: only it tells a database from any other file.
bool reads_as_database(sqlite3* db) {
    Statement statement;
    if (!prepare(db, "PRAGMA schema_version", statement)) return false;
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

}  // namespace

const StoreValue* StoreRow::find(std::string_view name) const {
    for (const auto& [column, value] : columns)
        if (column == name) return &value;
    return nullptr;
}

std::expected<std::optional<Store>, StoreFailure> Store::open_checked(
    const std::string& connection_text, int busy_timeout_ms) {
    if (!connection_text.starts_with(SCHEME))
        return std::unexpected(StoreFailure{"The store's connection text is not sqlite:"});
    std::string path = connection_text.substr(SCHEME.size());
    // A store the pages have not made yet is nothing to report.
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() ==
        std::filesystem::file_type::not_found)
        return std::optional<Store>();
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a store the pages have not made yet is not made here either.
    int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (opened != SQLITE_OK) {
        StoreFailure failure{db != nullptr ? failure_text(db) : sqlite3_errstr(opened)};
        sqlite3_close(db);
        return std::unexpected(std::move(failure));
    }
    Store store(db);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    // A file that is not a database, or one that cannot be read (locked for longer than the
    // waiting time), is no store for this pass either.
    if (!reads_as_database(db)) return std::unexpected(StoreFailure{failure_text(db), is_lock(db)});
    return std::optional<Store>(std::move(store));
}

std::optional<Store> Store::open(const std::string& connection_text) {
    auto opened = open_checked(connection_text);
    if (!opened || !*opened) return std::nullopt;
    return std::move(**opened);
}

std::string Store::failure() {
    met_lock_ = is_lock(db_);
    return failure_text(db_);
}

Store::Store(Store&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Store::~Store() {
    if (db_) sqlite3_close_v2(db_);
}

std::expected<void, std::string> Store::each_row(const std::string& query,
                                                 const RowConsumer& take) {
    met_lock_ = false;
    Statement statement;
    if (!prepare(db_, query, statement)) return std::unexpected(failure());
    auto* raw = statement.get();
    int columns = sqlite3_column_count(raw);
    StoreRow row;
    for (int column = 0; column < columns; ++column) {
        const char* name = sqlite3_column_name(raw, column);
        row.columns.emplace_back(name ? name : "", std::monostate{});
    }
    for (;;) {
        int code = sqlite3_step(raw);
        if (code == SQLITE_DONE) return {};
        if (code != SQLITE_ROW) return std::unexpected(failure());
        for (int column = 0; column < columns; ++column)
            read_column(raw, column, row.columns[static_cast<std::size_t>(column)].second);
        if (auto taken = take(row); !taken) return taken;
    }
}

std::expected<void, std::string> Store::execute(const std::string& statement_text,
                                                const std::vector<StoreParam>& params) {
    met_lock_ = false;
    Statement statement;
    if (!prepare(db_, statement_text, statement)) return std::unexpected(failure());
    auto* raw = statement.get();
    for (std::size_t i = 0; i < params.size(); ++i) {
        int index = static_cast<int>(i + 1);
        int bound = std::holds_alternative<std::int64_t>(params[i])
                        ? sqlite3_bind_int64(raw, index, std::get<std::int64_t>(params[i]))
                        : sqlite3_bind_text64(raw, index, std::get<std::string>(params[i]).data(),
                                              std::get<std::string>(params[i]).size(),
                                              SQLITE_TRANSIENT, SQLITE_UTF8);
        if (bound != SQLITE_OK) return std::unexpected(failure());
    }
    int code = sqlite3_step(raw);
    if (code != SQLITE_DONE && code != SQLITE_ROW) return std::unexpected(failure());
    return {};
}

}  // namespace tarnwick::services
