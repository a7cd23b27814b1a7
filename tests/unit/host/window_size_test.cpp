/*
 * Covers two pieces: `suitable_window_size`, which derives a window size from the primary
 * monitor's resolution and scale, and `apply_sizing_rule`, which performs the window operations
 * for a sizing mode on a FakeShell. The shell logs each operation as "label op", with a bare
 * "monitor" entry for the monitor query, so each case fixes both the order of calls and the window
 * they touch.
 */
#include "host/window_size.h"

#include <gtest/gtest.h>

#include "unit/shell_double.h"

namespace tarnwick {
namespace {

using test::FakeShell;
using Log = std::vector<std::string>;

// The expected values fit 85% of the logical size (physical divided by scale), capped at 1280x850
// and raised to at least 1024x720. For example, 1920x1080 at 1.25 is 1536x864 logical, which gives
// 1305.6 capped to 1280, and 734.4.
TEST(SuitableWindowSize, FollowsThePrimaryMonitor) {
    struct Case {
        MonitorInfo monitor;
        double width;
        double height;
    };
    const std::vector<Case> cases{
        {.monitor = {1920, 1080, 1.0}, .width = 1280, .height = 850},
        {.monitor = {1920, 1080, 1.25}, .width = 1280, .height = 734.4},
        {.monitor = {1920, 1080, 1.5}, .width = 1088, .height = 720},
        {.monitor = {1366, 768, 1.0}, .width = 1161.1, .height = 720},
        {.monitor = {2560, 1440, 1.5}, .width = 1280, .height = 816},
        {.monitor = {1440, 900, 1.0}, .width = 1224, .height = 765},
        // Smaller than the minimum: the window overhangs the screen.
        {.monitor = {800, 600, 1.0}, .width = 1024, .height = 720},
        {.monitor = {3840, 2160, 2.0}, .width = 1280, .height = 850},
    };
    for (const auto& c : cases) {
        auto size = suitable_window_size(c.monitor);
        EXPECT_NEAR(size.width, c.width, 1e-9)
            << c.monitor.width << "x" << c.monitor.height << "@" << c.monitor.scale_factor;
        EXPECT_NEAR(size.height, c.height, 1e-9)
            << c.monitor.width << "x" << c.monitor.height << "@" << c.monitor.scale_factor;
    }
}

TEST(SizingRule, EachModeOperatesOnMain) {
    struct Case {
        std::string mode;
        bool unmaximize_first;
        Log expected;
    };
    // "maximized" only maximizes, whatever unmaximize_first says. "fixed" sets 1024x768 and
    // centres. Every other string queries the monitor first. For the two sizing modes,
    // unmaximize_first adds an unmaximize at the front, and the splash window is never touched.
    const std::vector<Case> cases{
        {"maximized", false, {"main maximize"}},
        {"maximized", true, {"main maximize"}},
        {"fixed", false, {"main size 1024x768", "main center"}},
        {"fixed", true, {"main unmaximize", "main size 1024x768", "main center"}},
        {"suitable", false, {"monitor", "main size 1280x850", "main center"}},
        {"suitable", true, {"main unmaximize", "monitor", "main size 1280x850", "main center"}},
        // Compared exactly: anything else is "suitable".
        {"Fixed", false, {"monitor", "main size 1280x850", "main center"}},
        {"maximised", false, {"monitor", "main size 1280x850", "main center"}},
        {"", false, {"monitor", "main size 1280x850", "main center"}},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.add_window("main");
        shell.add_window("splash");
        apply_sizing_rule(shell, c.mode, c.unmaximize_first);
        EXPECT_EQ(shell.log, c.expected) << c.mode;
    }
}

// Failing unmaximize and size operations are still logged, and the later steps still run. Without
// a monitor, only the query happens. Without a main window, nothing is logged.
TEST(SizingRule, FailuresAndMissingPiecesAreSkipped) {
    FakeShell shell;
    shell.add_window("main").failing = {"unmaximize", "size"};
    apply_sizing_rule(shell, "fixed", true);
    EXPECT_EQ(shell.log, (Log{"main unmaximize", "main size 1024x768", "main center"}));

    shell.log.clear();
    shell.monitor.reset();  // no monitor: the window keeps its size and place
    apply_sizing_rule(shell, "suitable", false);
    EXPECT_EQ(shell.log, (Log{"monitor"}));

    FakeShell without_main;
    apply_sizing_rule(without_main, "fixed", true);
    EXPECT_TRUE(without_main.log.empty());
}

}  // namespace
}  // namespace tarnwick
