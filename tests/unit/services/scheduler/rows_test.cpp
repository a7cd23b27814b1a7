/*
 * Tests for the scheduler's row decoding. decode_schedule_row and decode_setting_row turn store
 * rows into typed records, or into an error string that names the column and the row, and
 * scheduler_settings folds setting rows into a SchedulerSettings. Most tests are table-driven:
 * each case holds an input, an expected error or check, and a label that is streamed into failure
 * messages. The last test sets XDG_CONFIG_HOME to a temporary directory before protecting a
 * password, so that work runs against a throwaway configuration.
 */
#include "services/scheduler/rows.h"

#include <gtest/gtest.h>

#include "services/password_protection.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::services {
namespace {

// A schedules row as the table lays it out, with one column changed, removed or added.
StoreRow schedule_row(std::vector<std::pair<std::string, StoreValue>> changes = {},
                      std::vector<std::string> removed = {}) {
    // The base row has id 7 and NULL day_of_month and last_run; every expected error below cites
    // "id 7" because of this value.
    StoreRow row{{{"id", std::int64_t{7}},
                  {"name", std::string("Nightly")},
                  {"databases", std::string("shop,blog")},
                  {"frequency", std::string("weekly")},
                  {"time", std::string("02:00")},
                  {"day_of_week", std::int64_t{0}},
                  {"day_of_month", std::monostate{}},
                  {"backup_type", std::string("sql")},
                  {"is_active", std::int64_t{1}},
                  {"last_run", std::monostate{}}}};
    // Each change overwrites the column with that name, or is appended when no column has it,
    // which is how "colour" becomes an extra column.
    for (auto& [name, value] : changes) {
        bool found = false;
        for (auto& column : row.columns) {
            // There is no break, so every column with a matching name is overwritten.
            if (column.first == name) {
                column.second = value;
                found = true;
            }
        }
        if (!found) row.columns.emplace_back(name, value);
    }
    // Removal runs after the changes, so a name given in both lists ends up absent.
    std::erase_if(row.columns, [&](const auto& column) {
        return std::find(removed.begin(), removed.end(), column.first) != removed.end();
    });
    return row;
}

TEST(DecodeScheduleRow, TakesColumnsByNameAndStorageClass) {
    struct Case {
        std::string label;
        StoreRow row;
        std::string error;  // empty: decodes
        // The default check accepts anything, so success cases that verify nothing need no lambda.
        std::function<void(const ScheduleRow&)> check = [](const ScheduleRow&) {};
    };
    StoreRow reordered = schedule_row();
    // The same columns in the opposite order; decoding must find columns by name, not by position.
    std::reverse(reordered.columns.begin(), reordered.columns.end());
    const std::vector<Case> cases{
        {"the table's own layout", schedule_row(), "",
         [](const ScheduleRow& s) {
             EXPECT_EQ(s.id, 7);
             EXPECT_EQ(s.name, "Nightly");
             EXPECT_EQ(s.databases, "shop,blog");
             EXPECT_EQ(s.day_of_week, 0);
             // A NULL in an optional integer column decodes as nullopt.
             EXPECT_EQ(s.day_of_month, std::nullopt);
             EXPECT_EQ(s.backup_type, "sql");
             EXPECT_EQ(s.last_run, std::nullopt);
         }},
        {"columns in another order", reordered, "",
         [](const ScheduleRow& s) { EXPECT_EQ(s.time, "02:00"); }},
        {"a further column", schedule_row({{"colour", 2.5}}), ""},
        {"NULL id reads as 0", schedule_row({{"id", std::monostate{}}}), "",
         [](const ScheduleRow& s) { EXPECT_EQ(s.id, 0); }},
        {"NULL texts read as empty, NULL backup_type as absent",
         schedule_row({{"name", std::monostate{}}, {"backup_type", std::monostate{}}}), "",
         [](const ScheduleRow& s) {
             // A NULL name becomes an empty string, while the optional backup_type becomes
             // nullopt.
             EXPECT_EQ(s.name, "");
             EXPECT_EQ(s.backup_type, std::nullopt);
         }},
        {"the smallest and largest 32-bit values",
         schedule_row(
             {{"id", std::int64_t{2147483647}}, {"day_of_month", std::int64_t{-2147483648LL}}}),
         "",
         [](const ScheduleRow& s) {
             // These are the 32-bit limits and both still decode; the "2^31 in id" case, one past
             // the maximum, fails. Its message still names the row by the raw id 2147483648.
             EXPECT_EQ(s.id, 2147483647);
             EXPECT_EQ(s.day_of_month, -2147483648LL);
         }},
        {"a missing column", schedule_row({}, {"day_of_month"}),
         "no column day_of_month in the schedule with id 7"},
        {"TEXT in day_of_week", schedule_row({{"day_of_week", std::string("0")}}),
         "column day_of_week of the schedule with id 7: TEXT value where an integer is expected"},
        {"REAL in day_of_month", schedule_row({{"day_of_month", 15.0}}),
         "column day_of_month of the schedule with id 7: REAL value where an integer is expected"},
        {"2^31 in id", schedule_row({{"id", std::int64_t{2147483648LL}}}),
         "column id of the schedule with id 2147483648: 2147483648 is outside the signed 32-bit "
         "range"},
        {"INTEGER in a text column", schedule_row({{"time", std::int64_t{200}}}),
         "column time of the schedule with id 7: INTEGER value where a text is expected"},
        {"BLOB in last_run", schedule_row({{"last_run", StoreBlob{"x"}}}),
         "column last_run of the schedule with id 7: BLOB value where a text is expected"},
        {"TEXT in is_active", schedule_row({{"is_active", std::string("1")}}),
         "column is_active of the schedule with id 7: TEXT value where an integer is expected"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_schedule_row(c.row);
        if (c.error.empty()) {
            // ASSERT rather than EXPECT means *decoded is never read from an error result. A
            // failure ends the whole test, so later cases don't run.
            ASSERT_TRUE(decoded.has_value()) << c.label << ": " << decoded.error();
            c.check(*decoded);
        } else {
            // Likewise, error() is only read once the result is known to hold an error.
            ASSERT_FALSE(decoded.has_value()) << c.label;
            EXPECT_EQ(decoded.error(), c.error) << c.label;
        }
    }
}

// For settings, a NULL value reads as empty text, an INTEGER is rejected, and a row without a
// value column fails with a message quoting the key.
TEST(DecodeSettingRow, NullValueIsEmptyAndOtherClassesFail) {
    auto row = [](StoreValue value) {
        return StoreRow{{{"key", std::string("port")}, {"value", std::move(value)}}};
    };
    EXPECT_EQ(decode_setting_row(row(std::monostate{}))->value, "");
    EXPECT_EQ(decode_setting_row(row(std::string("3307")))->value, "3307");
    EXPECT_EQ(decode_setting_row(row(std::int64_t{3307})).error(),
              "column value of the settings row with key \"port\": INTEGER value where a text is "
              "expected");
    // This row has only its key column.
    EXPECT_EQ(decode_setting_row(StoreRow{{{"key", std::string("port")}}}).error(),
              "no column value in the settings row with key \"port\"");
}

TEST(SchedulerSettings, TakesExactKeysOnly) {
    struct Case {
        std::string label;
        std::vector<SettingRow> rows;
        SchedulerSettings expected;
    };
    // with starts from the default settings and applies one change, so an expected value differs
    // from the start values only in the fields that change touches.
    auto with = [](auto change) {
        SchedulerSettings settings;
        change(settings);
        return settings;
    };
    std::vector<Case> cases{
        {"no rows: the start values", {}, {}},
        {"the six keys",
         {{"host", "127.0.0.1"},
          {"port", "3307"},
          {"user", "backup"},
          {"password", "in clear"},
          {"backup_path", "/srv/backups"},
          {"compress_backups", "true"}},
         {"127.0.0.1", 3307, "backup", "in clear", "/srv/backups", true}},
        {"Host and other keys are ignored",
         {{"Host", "elsewhere"}, {"auto_verify", "true"}, {"host ", "x"}},
         {}},
        {"values are not trimmed", {{"backup_path", "  "}, {"user", " root"}}, with([](auto& s) {
             s.backup_path = "  ";
             s.user = " root";
         })},
        {"a later row wins", {{"user", "a"}, {"user", "b"}}, with([](auto& s) { s.user = "b"; })},
    };
    // Only the exact lowercase "true" sets compress_backups; every variant here, including padded
    // and empty ones, leaves the start value.
    for (std::string value : {"True", "TRUE", "1", "yes", " true", "true ", ""})
        cases.push_back({"compress " + value, {{"compress_backups", value}}, {}});
    // A port is accepted when it is decimal digits with at most one leading '+' and a value of at
    // most 65535; leading zeros don't count against it, so "000000000000003307" gives 3307.
    // Anything else keeps 3306: a minus sign (even "-0"), whitespace, an empty string, a bare "+",
    // values above 65535, or a number too large to parse.
    for (auto [value, port] :
         std::vector<std::pair<std::string, int>>{{"3306", 3306},
                                                  {"+3307", 3307},
                                                  {"03306", 3306},
                                                  {"0", 0},
                                                  {"65535", 65535},
                                                  {"000000000000003307", 3307},
                                                  {"", 3306},
                                                  {"-1", 3306},
                                                  {"+", 3306},
                                                  {" 3307", 3306},
                                                  {"3307 ", 3306},
                                                  {"70000", 3306},
                                                  {"65536", 3306},
                                                  {"abc", 3306},
                                                  {"-0", 3306},
                                                  {"++1", 3306},
                                                  {"99999999999999999999", 3306}}) {
        cases.push_back({"port " + value, {{"port", value}}, with([port](auto& s) {
                             // Every port listed fits in 16 bits, so the cast keeps its value.
                             s.port = static_cast<std::uint16_t>(port);
                         })});
    }
    // The fields are compared one by one, so a failure shows which field differs next to the case
    // label.
    for (const auto& c : cases) {
        auto settings = scheduler_settings(c.rows);
        EXPECT_EQ(settings.host, c.expected.host) << c.label;
        EXPECT_EQ(settings.port, c.expected.port) << c.label;
        EXPECT_EQ(settings.user, c.expected.user) << c.label;
        EXPECT_EQ(settings.password, c.expected.password) << c.label;
        EXPECT_EQ(settings.backup_path, c.expected.backup_path) << c.label;
        EXPECT_EQ(settings.compress_backups, c.expected.compress_backups) << c.label;
    }
}

TEST(SchedulerSettings, UnprotectsThePasswordRow) {
    test::TempDir config;
    // XDG_CONFIG_HOME points at the temporary directory for the rest of this test.
    test::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    // Spaces, both quote kinds, '#', ';', a backslash and a non-ASCII letter check that the round
    // trip keeps every byte.
    const std::string hard = "p w'\"#;\\ é";
    auto stored = protect_password(hard);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // The stored form must differ from the input, otherwise the round trip below would pass
    // without any unprotecting.
    ASSERT_NE(*stored, hard);
    EXPECT_EQ(scheduler_settings({{"password", *stored}}).password, hard);
    // A value that isn't a protected form is passed through unchanged, and so is an empty one.
    EXPECT_EQ(scheduler_settings({{"password", "plain"}}).password, "plain");
    EXPECT_EQ(scheduler_settings({{"password", ""}}).password, "");
}

}  // namespace
}  // namespace tarnwick::services
