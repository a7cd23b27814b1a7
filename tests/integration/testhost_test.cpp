/*
 * Checks the test host's command table. Command names match exactly, and an unknown name comes
 * back as an error. A call whose arguments fail to parse answers with an error before any external
 * program is started.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick {
namespace {

TEST(TestHost, AnswersThroughTheCommandTable) {
    // Each answer is compared as dumped JSON text, so key order and spacing must match exactly.
    EXPECT_EQ(test::testhost_invoke("ping", "{}").dump(), R"({"ok":"Pong!"})");
    // Lookup is case-sensitive: PING is not ping.
    EXPECT_EQ(test::testhost_invoke("PING", "{}").dump(), R"({"error":"Command PING not found"})");
    EXPECT_EQ(test::testhost_invoke("was_started_minimized", "{}").dump(), R"({"ok":false})");
}

// A bad argument ends the call before any program starts: a recording "mysql" stays unused.
TEST(TestHost, BadArgumentsStartNoProgram) {
    test::TempDir dir;
    test::write_script(dir / "mysql", "touch '" + (dir / "ran").string() + "'\n");
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // Port 70000 is above the largest u16, 65535. A missing dbName and a snake_case db_name both
    // count as a missing key. A string port and a null port are type errors. A missing password is
    // refused like any other required key.
    const std::vector<Case> cases{
        {"list_tables",
         R"({"host":"127.0.0.1","port":70000,"user":"root","password":"","dbName":"x"})",
         "invalid args `port` for command `list_tables`: invalid value: integer `70000`, expected "
         "u16"},
        {"list_tables", R"({"host":"127.0.0.1","port":3306,"user":"root","password":""})",
         "invalid args `dbName` for command `list_tables`: command list_tables missing required "
         "key dbName"},
        {"list_tables",
         R"({"host":"127.0.0.1","port":3306,"user":"root","password":"","db_name":"x"})",
         "invalid args `dbName` for command `list_tables`: command list_tables missing required "
         "key dbName"},
        {"list_databases", R"({"host":"127.0.0.1","port":"3306","user":"root","password":""})",
         "invalid args `port` for command `list_databases`: invalid type: string \"3306\", "
         "expected u16"},
        {"list_databases", R"({"host":"127.0.0.1","port":null,"user":"root","password":""})",
         "invalid args `port` for command `list_databases`: invalid type: null, expected u16"},
        {"list_databases", R"({"host":"127.0.0.1","port":3306,"user":"root"})",
         "invalid args `password` for command `list_databases`: command list_databases missing "
         "required key password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The folder holding the fake mysql is passed with each call. The case's args appear in
        // any failure message through SCOPED_TRACE.
        auto answer = test::testhost_invoke(c.command, c.args, dir.path().string());
        EXPECT_EQ(answer.value("error", ""), c.error);
    }
    // No marker file means none of the six bad calls started the program.
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
}  // namespace tarnwick
