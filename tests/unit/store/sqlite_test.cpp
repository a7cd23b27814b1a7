/*
 * Tests how store connection texts with the "sqlite:" prefix map to file names, and that open and
 * prepare errors carry SQLite's message followed by its extended code.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarnwick::store {
namespace {

TEST(StoreSqlite, NamesTheFileAfterTheScheme) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> file;
    };
    // The prefix must be exactly lowercase "sqlite:", and whatever follows is returned unchanged,
    // even when it is empty.
    const std::vector<Case> cases{
        {"sqlite:backups.db", "backups.db"},
        {"sqlite:/home/ana/backups.db", "/home/ana/backups.db"},
        {"sqlite:", ""},
        {"SQLITE:backups.db", std::nullopt},
        {"backups.db", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(named_file(c.text), c.file) << c.text;
    EXPECT_EQ(connection_text("/home/ana/backups.db"), "sqlite:/home/ana/backups.db");
    EXPECT_EQ(store_file("/home/ana/app"), std::filesystem::path("/home/ana/app/backups.db"));
}

TEST(StoreSqlite, FailsWithTheMessageAndTheExtendedCode) {
    test::TempDir dir;
    auto missing = open(dir.path() / "missing.db", SQLITE_OPEN_READONLY);
    ASSERT_FALSE(missing);
    // Opening a missing file read-only fails, and the error adds the code in parentheses after the
    // message.
    EXPECT_EQ(missing.error(), "unable to open database file (SQLite error 14)");

    auto db = open(dir.path() / "store.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db) << db.error();
    // SQL made only of a comment prepares without error but yields no statement, so the outer
    // result holds and the inner one is false.
    auto empty = prepare(db->get(), " -- nothing");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(*empty);
    auto wrong = prepare(db->get(), "SELECT * FROM nowhere");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "no such table: nowhere (SQLite error 1)");
}

}  // namespace
}  // namespace tarnwick::store
