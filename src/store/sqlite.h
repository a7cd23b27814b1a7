#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::store {

// The local store: one SQLite file in the app-data folder, written by the pages (through the
// shell's SQL bridge) and by the scheduler, read at start for the window size.

// The store file's name in the app-data folder.
inline constexpr std::string_view STORE_FILE_NAME = "backups.db";

// The store file of the app-data folder `app_data_dir`.
[[nodiscard]] std::filesystem::path store_file(const std::filesystem::path& app_data_dir);

// What names a database file in a connection text: "sqlite:" and then the file (the pages name
// the store "sqlite:backups.db", the scheduler by its whole path).
inline constexpr std::string_view SCHEME = "sqlite:";

// The connection text of the file `file`: SCHEME followed by it.
[[nodiscard]] std::string connection_text(std::string_view file);

// The file a connection text names after SCHEME; nothing when it does not start with SCHEME.
[[nodiscard]] std::optional<std::string_view> named_file(std::string_view connection_text);

// How long every connection waits for a lock that another connection holds: long enough for the
// scheduler's pass and another window to finish their statements.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// The text of the connection's last failure: "{message} (SQLite error {extended code})".
[[nodiscard]] std::string failure_text(sqlite3* db);

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// An open connection, closed when it goes.
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
// A prepared statement, finalized when it goes.
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Opens `file` with the sqlite3_open_v2 `flags` and sets the lock wait. Fails with the
// failure text, or SQLite's text for the code when it gave no connection ("out of memory").
[[nodiscard]] std::expected<Database, std::string> open(const std::filesystem::path& file,
                                                        int flags,
                                                        int busy_timeout_ms = BUSY_TIMEOUT_MS);

// Whether the path the connection opened its store by names another file now, or none: the
// store was deleted or replaced while it was open, and what is written goes into a removed file.
// SQLite compares the open file with the path's (device and inode on POSIX systems); a system
// whose open files cannot be deleted answers false.
[[nodiscard]] bool store_has_moved(sqlite3* db);

// What is said of a store that store_has_moved: "{file} was deleted or replaced while the program
// was running". The pages recognise the text by its last part.
[[nodiscard]] std::string moved_text(const std::filesystem::path& file);

// Runs PRAGMA quick_check: nothing when the store reads as whole, else what is wrong with it
// ("The store is damaged: {first finding}") or why it could not be checked.
[[nodiscard]] std::optional<std::string> damage(sqlite3* db);

// Prepares the first statement of `sql`; null (not a failure) when `sql` holds none. `tail`, when
// given, is set to what follows that statement in `sql`. Fails with the failure text.
[[nodiscard]] std::expected<Statement, std::string> prepare(sqlite3* db, const std::string& sql,
                                                            const char** tail = nullptr);

}  // namespace tarnwick::store
