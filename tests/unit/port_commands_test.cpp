// The command table's port and process commands at their boundary: a bad argument is answered
// before any program starts.
#include <gtest/gtest.h>

#include <optional>

#include "lib.h"
#include "runtime/runtime.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

// A minimal application for invoke_handler: a one-worker runtime and default settings.
class FakeApp final : public AppHandle {
  public:
    runtime::Runtime& runtime() override { return runtime_; }
    AppSettings& settings() override { return settings_; }

  private:
    runtime::Runtime runtime_{{.workers = 1}};
    AppSettings settings_;
};

TEST(PortCommands, BadArgumentsStartNoProgram) {
    test::TempDir dir;
    for (const char* program : {"cmd", "tasklist", "taskkill", "netstat"})
        test::write_script(dir / program, "touch '" + (dir / "ran").string() + "'\n");
    test::ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // 70000 exceeds the u16 maximum of 65535, and 4294967296 is 2^32, one past the u32 maximum. A
    // string, a null, a negative number or a float such as 12.0 are refused even when the value
    // would fit. "Port" does not match "port", so the key counts as missing.
    const std::vector<Case> cases{
        {"check_port_status", R"({"port":70000})",
         "invalid args `port` for command `check_port_status`: invalid value: integer `70000`, "
         "expected u16"},
        {"check_port_status", R"({"port":"3306"})",
         "invalid args `port` for command `check_port_status`: invalid type: string \"3306\", "
         "expected u16"},
        {"check_port_status", R"({"port":null})",
         "invalid args `port` for command `check_port_status`: invalid type: null, expected u16"},
        {"check_port_status", R"({"Port":3306})",
         "invalid args `port` for command `check_port_status`: command check_port_status missing "
         "required key port"},
        {"kill_process", R"({"pid":-1})",
         "invalid args `pid` for command `kill_process`: invalid value: integer `-1`, expected "
         "u32"},
        {"kill_process", R"({"pid":4294967296})",
         "invalid args `pid` for command `kill_process`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"kill_process", R"({"pid":"12"})",
         "invalid args `pid` for command `kill_process`: invalid type: string \"12\", expected "
         "u32"},
        {"kill_process", R"({"pid":12.0})",
         "invalid args `pid` for command `kill_process`: invalid type: floating point `12.0`, "
         "expected u32"},
    };
    FakeApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::optional<Answer> answer;
        // The callback stores the answer. The checks right after the call show it is delivered
        // before invoke_handler returns.
        CommandCall call{c.command, ordered_json::parse(c.args),
                         [&](Answer value) { answer = std::move(value); }};
        ASSERT_TRUE(invoke_handler(call, app));
        ASSERT_TRUE(answer.has_value());
        // The answer holds an error rather than a value.
        ASSERT_FALSE(answer->has_value());
        EXPECT_EQ(answer->error(), c.error);
    }
    // No marker means no program started for any rejected call.
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
}  // namespace tarnwick
