#include "app/window_size.h"

#include <system_error>

#include "host/window_size.h"
#include "store/sqlite.h"

namespace tarnwick {

std::string read_window_size_mode(const std::filesystem::path& db) {
    std::string mode = "suitable";
    std::error_code error;
    if (!std::filesystem::exists(db, error)) return mode;

    // Read-only and without SQLITE_OPEN_CREATE: this read must never create the store. The pages
    // or the scheduler may be writing at this moment: the open sets the store's lock wait.
    auto connection = store::open(db, SQLITE_OPEN_READONLY);
    if (!connection) return mode;
    auto statement = store::prepare(connection->get(),
                                    "SELECT value FROM settings WHERE key = 'window_size_mode'");
    if (!statement) return mode;
    auto* raw = statement->get();
    if (sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_type(raw, 0) == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        mode.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    }
    return mode;
}

void apply_window_size_mode(AppHandle& app) {
    if (app.window("main") == nullptr) return;
    auto mode = read_window_size_mode(store::store_file(app.app_data_dir()));
    apply_sizing_rule(app, mode, false);
}

}  // namespace tarnwick
