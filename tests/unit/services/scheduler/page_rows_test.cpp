// Schedules as the Schedules page writes them, through the pages' own SQL bridge, read and run by
// a pass.
#include <gtest/gtest.h>

#include <future>

#include "pass_harness.h"
#include "shell/sql_bridge.h"

namespace tarnwick::services {
namespace {

using nlohmann::ordered_json;
using test::utc;

constexpr const char* DB = "sqlite:backups.db";
constexpr const char* ADD_SCHEDULE =
    "INSERT INTO schedules (name, databases, frequency, time, day_of_week, day_of_month, "
    "backup_type, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
constexpr const char* UPDATE_SCHEDULE =
    "UPDATE schedules SET name = $1, databases = $2, frequency = $3, time = $4, day_of_week = $5, "
    "day_of_month = $6, backup_type = $7, is_active = $8 WHERE id = $9";

Answer call(shell::SqlBridge& bridge, std::string_view command, const ordered_json& args) {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    bridge.handle("main", command, args,
                  [&answer](Answer value) { answer.set_value(std::move(value)); });
    return future.get();
}

Answer execute(shell::SqlBridge& bridge, const std::string& query, ordered_json values) {
    return call(bridge, "execute", {{"db", DB}, {"query", query}, {"values", std::move(values)}});
}

TEST(PageWrittenSchedules, DecodeAndRun) {
    test::PassHarness harness;
    shell::SqlBridge bridge(harness.dir.path());
    ASSERT_TRUE(call(bridge, "load", {{"db", DB}}).has_value());
    // The values addSchedule sends: a new schedule, a weekly one on Sunday (0), a monthly one
    // with a typed day, one without a backup type (NULL), a paused one, and an emptied monthly
    // day (0).
    const std::vector<ordered_json> added{
        {"", "", "daily", "02:00", nullptr, nullptr, "sql", 1},
        {"Sunday", "shop,blog", "weekly", "02:00", 0, nullptr, "sql", 1},
        {"First", "shop", "monthly", "02:00", nullptr, 1, "raw", 1},
        {"Untyped", "blog", "daily", "02:00", 3, 45, nullptr, 1},
        {"Paused", "shop", "daily", "02:00", nullptr, nullptr, "sql", 0},
        {"Emptied", "shop", "monthly", "02:00", nullptr, 0, "sql", 1},
    };
    for (const auto& values : added) {
        auto done = execute(bridge, ADD_SCHEDULE, values);
        ASSERT_TRUE(done.has_value()) << done.error();
    }

    ASSERT_TRUE(harness.pass().has_value());  // Sunday 2026-03-01 02:00 local
    EXPECT_EQ(harness.store.rows("SELECT database_name, databases, backup_type FROM backups ORDER "
                                 "BY id"),
              (std::vector<test::SqlRow>{{"", "", "sql"},
                                         {"multiple_dbs", "shop,blog", "sql"},
                                         {"shop", "shop", "raw"},
                                         {"blog", "blog", "sql"}}));

    // Editing keeps what the scheduler wrote.
    auto last_run = harness.store.value("SELECT last_run FROM schedules WHERE id = 2");
    ASSERT_EQ(last_run, "2026-03-01T02:00:00+01:00");
    ASSERT_TRUE(execute(bridge, UPDATE_SCHEDULE,
                        {"Sunday", "shop", "weekly", "03:00", 0, nullptr, "sql", 1, 2})
                    .has_value());
    EXPECT_EQ(harness.store.value("SELECT last_run FROM schedules WHERE id = 2"), last_run);
    harness.clock->current = utc(2026, 3, 1, 2, 0);
    ASSERT_TRUE(harness.pass().has_value());
    EXPECT_EQ(harness.store.value("SELECT last_run FROM schedules WHERE id = 2"),
              "2026-03-01T03:00:00+01:00");
}

}  // namespace
}  // namespace tarnwick::services
