/*
 * Tests how the window size mode is read from the settings table of backups.db with SQLite, how
 * start-up applies it to the main window, and the apply_window_size command. make_store builds
 * each database by running a SQL script. Any store that is missing or cannot be used falls back to
 * "suitable".
 */
#include "app/window_size.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "commands/window.h"
#include "support/fixtures.h"
#include "unit/shell_double.h"

namespace tarnwick {
namespace {

using test::FakeShell;
using Log = std::vector<std::string>;

// sqlite3_open creates the file if it is missing. ASSERT_EQ inside this void function only returns
// from the function. The error text from sqlite3_exec is freed with sqlite3_free.
void make_store(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &connection), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(connection);
}

// Whenever the mode cannot be read as text, "suitable" is the result. The exists check shows that
// reading never creates a missing database file.
TEST(StoredWindowSizeMode, ReadsTheSettingsRowOrFallsBackToSuitable) {
    struct Case {
        std::string name;
        std::string sql;  // empty: no file at all
        std::string mode;
    };
    const std::string table = "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);";
    // The "number value" case declares value without a type, so SQLite stores 3 as an integer
    // instead of converting it to the text '3'.
    const std::vector<Case> cases{
        {"no store", "", "suitable"},
        {"fixed", table + "INSERT INTO settings (key, value) VALUES ('window_size_mode', 'fixed');",
         "fixed"},
        {"maximized",
         table + "INSERT INTO settings (key, value) VALUES ('window_size_mode', 'maximized');",
         "maximized"},
        {"no row", table, "suitable"},
        {"null value",
         table + "INSERT INTO settings (key, value) VALUES ('window_size_mode', NULL);",
         "suitable"},
        {"number value",
         "CREATE TABLE settings (key TEXT, value); INSERT INTO settings (key, value) VALUES "
         "('window_size_mode', 3);",
         "suitable"},
        {"no settings table", "CREATE TABLE other (x);", "suitable"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto db = dir / "backups.db";
        if (!c.sql.empty()) make_store(db, c.sql);
        EXPECT_EQ(read_window_size_mode(db), c.mode) << c.name;
        EXPECT_EQ(std::filesystem::exists(db), !c.sql.empty()) << c.name;
    }
    // A file that exists but is not a database must also fall back, not fail.
    test::TempDir dir;
    test::write_file(dir / "backups.db", "this is no database");
    EXPECT_EQ(read_window_size_mode(dir / "backups.db"), "suitable");
}

// With no store, "suitable" queries the monitor and sizes main to 1280x850, and the data directory
// is not created. "fixed" sizes main to 1024x768 without a monitor query. At start-up the window
// is never unmaximized.
TEST(StoredWindowSizeMode, StartUpSizesMainWithoutUnmaximizingOrCreatingTheStore) {
    test::TempDir dir;
    FakeShell shell;
    shell.data_dir = dir.path() / "com.tarnwick.app";
    shell.add_window("main");
    apply_window_size_mode(shell);
    EXPECT_EQ(shell.log, (Log{"monitor", "main size 1280x850", "main center"}));
    EXPECT_FALSE(std::filesystem::exists(shell.data_dir));

    std::filesystem::create_directories(shell.data_dir);
    make_store(shell.data_dir / "backups.db",
               "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
               "INSERT INTO settings (key, value) VALUES ('window_size_mode', 'fixed');");
    shell.log.clear();
    apply_window_size_mode(shell);
    EXPECT_EQ(shell.log, (Log{"main size 1024x768", "main center"}));
}

// The command unmaximizes before it sizes the window. A failing center still gets a null (success)
// answer. A mode of the wrong type gets an error answer and no window step, so the arguments are
// checked first.
TEST(ApplyWindowSizeCommand, UnmaximizesAndAnswersNull) {
    FakeShell shell;
    shell.add_window("main").failing = {"center"};
    std::optional<Answer> answer;
    CommandCall call{"apply_window_size", nlohmann::ordered_json{{"mode", "fixed"}},
                     [&](Answer value) { answer = std::move(value); }};
    commands::apply_window_size(call, shell);
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(answer->value(), nullptr);
    EXPECT_EQ(shell.log, (Log{"main unmaximize", "main size 1024x768", "main center"}));

    shell.log.clear();
    CommandCall bad{"apply_window_size", nlohmann::ordered_json{{"mode", 1}},
                    [&](Answer value) { answer = std::move(value); }};
    commands::apply_window_size(bad, shell);
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_NE(answer->error().find("invalid args `mode` for command `apply_window_size`"),
              std::string::npos);
    EXPECT_TRUE(shell.log.empty());
}

}  // namespace
}  // namespace tarnwick
