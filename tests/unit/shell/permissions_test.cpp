/*
 * Tests the permission table: its capabilities list full command names, and is_allowed answers per
 * window label and exact name.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::shell {
namespace {

TEST(PermissionTable, GrantsTheResolvedCommandsOfTheConfiguration) {
    const auto& table = permission_table();
    // The total of 118 equals the per-service counts below: 7+4+5+22+8+1+11+4+26+3+5+16+2+4.
    EXPECT_EQ(table.command_count(), 118U);

    struct Case {
        const char* label;
        const char* command;
        bool allowed;
    };
    std::vector<Case> cases;
    // Main and splash get the same answers for every command listed.
    for (const char* label : {"main", "splash"}) {
        for (const char* command :
             {"plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:dialog|open",
              "plugin:event|listen", "plugin:event|unlisten", "plugin:autostart|is_enabled",
              "plugin:autostart|enable", "plugin:autostart|disable"}) {
            cases.push_back({label, command, true});
        }
        // Grants reach past the nine commands the pages use, yet other window commands and whole
        // services stay refused.
        cases.push_back({label, "plugin:sql|close", true});
        cases.push_back({label, "plugin:window|title", true});
        cases.push_back({label, "plugin:window|close", false});
        cases.push_back({label, "plugin:window|set_size", false});
        cases.push_back({label, "plugin:fs|read_file", false});
        cases.push_back({label, "plugin:shell|execute", false});
        // Matching is exact: a different case, a trailing space or a missing "plugin:" prefix is
        // refused.
        cases.push_back({label, "plugin:SQL|load", false});
        cases.push_back({label, "plugin:sql|load ", false});
        cases.push_back({label, "sql|load", false});
        cases.push_back({label, "ping", false});
    }
    // Labels other than exactly "main" or "splash", including the empty label, get nothing.
    cases.push_back({"settings", "plugin:sql|load", false});
    cases.push_back({"", "plugin:sql|load", false});
    cases.push_back({"Main", "plugin:sql|load", false});

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.command);
        EXPECT_EQ(table.is_allowed(c.label, c.command), c.allowed);
    }
}

TEST(PermissionTable, CountsEachServiceAsConfigured) {
    struct Case {
        std::string service;
        std::size_t count;
    };
    const std::vector<Case> cases{
        {"app", 7},       {"event", 4},         {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 11},         {"webview", 4}, {"window", 26}, {"autostart", 3},
        {"dialog", 5},    {"notification", 16}, {"opener", 2},  {"sql", 4},
    };
    for (const auto& c : cases) {
        std::size_t count = 0;
        // Counts by the "plugin:<service>|" prefix over every capability, so a command listed in
        // two capabilities would count twice.
        for (const auto& capability : permission_table().capabilities) {
            for (auto command : capability.commands) {
                if (command.starts_with("plugin:" + c.service + "|")) ++count;
            }
        }
        EXPECT_EQ(count, c.count) << c.service;
    }
}

}  // namespace
}  // namespace tarnwick::shell
