/*
 * Table-driven checks run the splashscreen commands against a FakeShell double. For each Case,
 * `call` sets the started-minimized flag, creates the listed windows with their failing
 * operations, and runs the command with a CommandCall whose callback keeps exactly one Answer.
 * `check` gives every case a fresh shell, so logs and windows never carry over. It then compares
 * the shell's ordered "label op" log, followed by either the answer's error text or its null
 * value.
 */
#include <gtest/gtest.h>

#include "commands/window.h"
#include "unit/shell_double.h"

namespace tarnwick::commands {
namespace {

using test::FakeShell;
using Log = std::vector<std::string>;

// One scenario. The defaults describe both windows present, nothing failing, an empty expected log
// and a successful answer, so each case spells out only what differs.
struct Case {
    std::string name;
    bool started_minimized = false;
    std::vector<std::string> windows{"main", "splash"};
    // Operations named here fail on the window labelled "splash". Operations in main_failing fail
    // on every other label.
    std::set<std::string> splash_failing{};
    std::set<std::string> main_failing{};
    // The exact operation sequence the shell must log, in order. A step after a failure must be
    // absent.
    Log expected{};
    // When set, the command must answer with this error text. When empty, it must answer with a
    // null value.
    std::optional<std::string> error{};
};

// The callback flags a second answer. The EXPECT after the command shows the answer must arrive
// before the command returns. If none arrives, a default Answer is returned so `check` can still
// compare the log.
Answer call(void (*command)(CommandCall&, AppHandle&), const Case& c, FakeShell& shell) {
    // Stored before any window exists, so the command reads the flag as the case wants it.
    shell.settings().started_minimized.store(c.started_minimized);
    for (const auto& label : c.windows) {
        // Any label other than "splash", including "main", takes main_failing.
        shell.add_window(label).failing = label == "splash" ? c.splash_failing : c.main_failing;
    }
    std::optional<Answer> answer;
    // The command is called directly, not looked up by name, so "x" and the empty arguments only
    // fill the call.
    CommandCall call{"x", nlohmann::ordered_json::object(), [&](Answer value) {
                         EXPECT_FALSE(answer.has_value()) << "answered twice";
                         answer = std::move(value);
                     }};
    command(call, shell);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{});
}

// The log is compared before the answer, so a wrong sequence is reported even when the answer is
// wrong too. An ASSERT failure returns from `check` and skips the remaining cases.
void check(void (*command)(CommandCall&, AppHandle&), const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        FakeShell shell;
        auto answer = call(command, c, shell);
        EXPECT_EQ(shell.log, c.expected) << c.name;
        if (c.error) {
            ASSERT_FALSE(answer.has_value()) << c.name;
            EXPECT_EQ(answer.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(answer.has_value()) << c.name;
            // A successful splash command answers with a JSON null.
            EXPECT_EQ(*answer, nullptr) << c.name;
        }
    }
}

// Show comes before focus. When started minimized, or when there is no splash window, nothing is
// touched and the answer is still a success. A failed show stops before focus is tried.
TEST(ShowSplashscreen, ShowsAndFocusesUnlessStartedMinimized) {
    check(show_splashscreen, {
                                 {.name = "normal", .expected = {"splash show", "splash focus"}},
                                 {.name = "minimized", .started_minimized = true, .expected = {}},
                                 {.name = "no splash", .windows = {"main"}, .expected = {}},
                                 {.name = "show fails",
                                  .splash_failing = {"show"},
                                  .expected = {"splash show"},
                                  .error = "splash show failed"},
                                 {.name = "focus fails",
                                  .splash_failing = {"focus"},
                                  .expected = {"splash show", "splash focus"},
                                  .error = "splash focus failed"},
                             });
}

// The splash closes first, then main gets show, focus and unminimize. A started-minimized app
// leaves main alone. A missing window only drops its own steps. A failed close stops before main
// is touched, and a failed focus stops before unminimize.
TEST(CloseSplashscreen, ClosesSplashThenBringsUpMain) {
    check(close_splashscreen,
          {
              {.name = "normal",
               .expected = {"splash close", "main show", "main focus", "main unminimize"}},
              {.name = "minimized", .started_minimized = true, .expected = {"splash close"}},
              {.name = "splash gone",
               .windows = {"main"},
               .expected = {"main show", "main focus", "main unminimize"}},
              {.name = "main gone", .windows = {"splash"}, .expected = {"splash close"}},
              {.name = "close fails leaves main alone",
               .splash_failing = {"close"},
               .expected = {"splash close"},
               .error = "splash close failed"},
              {.name = "focus fails stops",
               .main_failing = {"focus"},
               .expected = {"splash close", "main show", "main focus"},
               .error = "main focus failed"},
          });
}

}  // namespace
}  // namespace tarnwick::commands
