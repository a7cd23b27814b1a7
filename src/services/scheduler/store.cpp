#include "services/scheduler/store.h"

#include <filesystem>
#include <system_error>

namespace tarnwick::services {

namespace {

bool is_lock(sqlite3* db) {
    int code = sqlite3_errcode(db);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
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
    auto statement = store::prepare(db, "PRAGMA schema_version");
    return statement && sqlite3_step(statement->get()) == SQLITE_ROW;
}

}  // namespace

const StoreValue* StoreRow::find(std::string_view name) const {
    for (const auto& [column, value] : columns)
        if (column == name) return &value;
    return nullptr;
}

std::expected<std::optional<Store>, StoreFailure> Store::open_checked(
    const std::string& connection_text, int busy_timeout_ms) {
    auto file = store::named_file(connection_text);
    if (!file) return std::unexpected(StoreFailure{"The store's connection text is not sqlite:"});
    std::filesystem::path path(*file);
    // A store the pages have not made yet is nothing to report.
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() ==
        std::filesystem::file_type::not_found)
        return std::optional<Store>();
    // No SQLITE_OPEN_CREATE: a store the pages have not made yet is not made here either.
    auto db = store::open(path, SQLITE_OPEN_READWRITE, busy_timeout_ms);
    if (!db) return std::unexpected(StoreFailure{db.error()});
    sqlite3* raw = db->get();
    Store opened(std::move(*db), path);
    // A file that is not a database, or one that cannot be read (locked for longer than the
    // waiting time), is no store for this pass either.
    if (!reads_as_database(raw))
        return std::unexpected(StoreFailure{store::failure_text(raw), is_lock(raw)});
    // Damaged pages further in are found only by reading them: a pass writes nothing into a
    // damaged store, where every write may spread the damage.
    if (auto damage = store::damage(raw))
        return std::unexpected(StoreFailure{*damage, is_lock(raw)});
    return std::optional<Store>(std::move(opened));
}

std::optional<Store> Store::open(const std::string& connection_text) {
    auto opened = open_checked(connection_text);
    if (!opened || !*opened) return std::nullopt;
    return std::move(**opened);
}

std::string Store::failure() {
    met_lock_ = is_lock(db_.get());
    return store::failure_text(db_.get());
}

std::expected<void, std::string> Store::each_row(const std::string& query,
                                                 const RowConsumer& take) {
    met_lock_ = false;
    auto statement = store::prepare(db_.get(), query);
    if (!statement) return std::unexpected(failure());
    auto* raw = statement->get();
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
    // A store deleted during the pass would take the write and lose it with the last descriptor.
    if (store::store_has_moved(db_.get())) return std::unexpected(store::moved_text(path_));
    auto statement = store::prepare(db_.get(), statement_text);
    if (!statement) return std::unexpected(failure());
    auto* raw = statement->get();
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
