/*
 * Tests the tray menu, tray icon clicks, bringing the main window forward, second-instance
 * handling, close-to-tray window events and the setup hook. It uses FakeShell, which records every
 * action as a string such as "main show". Each case builds a fresh FakeShell, so no log carries
 * over between cases. SHOW_MAIN is the log expected whenever the main window is brought forward.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "app/setup.h"
#include "app/window_event.h"
#include "unit/shell_double.h"

namespace tarnwick {
namespace {

using test::FakeShell;
using test::FakeWindow;
using Log = std::vector<std::string>;

// Bringing main forward is show, then focus, then unminimize, always in this order.
const Log SHOW_MAIN{"main show", "main focus", "main unminimize"};

// The status item is shown but disabled. A left click must not open the menu, because left clicks
// show the main window instead.
TEST(TrayMenu, ThreeItemsInMenuOrder) {
    auto menu = tray_menu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].id, "status");
    EXPECT_EQ(menu[0].text, "● Scheduler: Running");
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[1].id, "show");
    EXPECT_EQ(menu[1].text, "Show Tarnwick");
    EXPECT_TRUE(menu[1].enabled);
    EXPECT_EQ(menu[2].id, "quit");
    EXPECT_EQ(menu[2].text, "Exit Tarnwick");
    EXPECT_TRUE(menu[2].enabled);

    FakeShell shell;
    auto spec = tray_icon_spec(shell);
    EXPECT_EQ(spec.tooltip, "Tarnwick");
    EXPECT_FALSE(spec.menu_on_left_click);
}

// Menu identifiers match exactly: wrong case, a trailing space or an empty id does nothing. With
// exit_delivers false the exit request cannot be delivered, so exit_now 0 must follow it.
TEST(TrayMenu, ItemsActExactlyByIdentifier) {
    struct Case {
        std::string id;
        bool exit_delivers;
        Log expected;
    };
    const std::vector<Case> cases{
        {"show", true, SHOW_MAIN},
        {"quit", true, {"request_exit 0"}},
        // The loop cannot take the request: clean up and end at once, still with 0.
        {"quit", false, {"request_exit 0", "exit_now 0"}},
        {"status", true, {}},
        {"Show", true, {}},
        {"quit ", true, {}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.add_window("main");
        shell.exit_delivers = c.exit_delivers;
        auto spec = tray_icon_spec(shell);
        spec.on_menu_event(c.id);
        EXPECT_EQ(shell.log, c.expected) << "'" << c.id << "'";
    }
}

// Only Kind::click with the left button shows main, whether the button is down or up. Double
// clicks, other buttons, enter, move and leave are ignored.
TEST(TrayIcon, EveryLeftClickEventShowsMain) {
    using Kind = TrayIconEvent::Kind;
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    const std::vector<Case> cases{
        {{Kind::click, MouseButton::left, ButtonState::down}, true},
        {{Kind::click, MouseButton::left, ButtonState::up}, true},
        {{Kind::click, MouseButton::right, ButtonState::down}, false},
        {{Kind::click, MouseButton::right, ButtonState::up}, false},
        {{Kind::click, MouseButton::middle, ButtonState::up}, false},
        {{Kind::double_click, MouseButton::left, ButtonState::down}, false},
        {{Kind::enter, MouseButton::left, ButtonState::down}, false},
        {{Kind::move, MouseButton::left, ButtonState::down}, false},
        {{Kind::leave, MouseButton::left, ButtonState::down}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        FakeShell shell;
        shell.add_window("main");
        tray_icon_spec(shell).on_icon_event(cases[i].event);
        EXPECT_EQ(shell.log, cases[i].shows ? SHOW_MAIN : Log{}) << "case " << i;
    }
}

// Show and focus fail, yet the log still matches SHOW_MAIN, so a failing step does not stop the
// later ones. Once main is closed for good, nothing is done and the splash window is not touched.
TEST(ShowMainWindow, RunsEveryStepDespiteFailuresAndSkipsAClosedWindow) {
    FakeShell shell;
    shell.add_window("main").failing = {"show", "focus"};
    shell.add_window("splash");
    show_main_window(shell);
    EXPECT_EQ(shell.log, SHOW_MAIN);

    shell.log.clear();
    shell.close_for_good("main");
    show_main_window(shell);
    EXPECT_TRUE(shell.log.empty());
}

// The arguments of the second instance, including --minimized, are ignored: main is shown and the
// stored flag stays false.
TEST(SecondInstance, ShowsMainWhateverItsArguments) {
    FakeShell shell;
    shell.add_window("main");
    on_second_instance(shell, {"/usr/bin/tarnwick", "--minimized"}, "/home/someone");
    EXPECT_EQ(shell.log, SHOW_MAIN);
    EXPECT_FALSE(shell.settings().started_minimized.load());
}

// A close request on the splash window with minimize_to_tray set is turned into a hide, and the
// close is prevented. With the flag clear the close goes ahead, and other event kinds are never
// intercepted.
TEST(CloseToTray, CloseRequestsHideWhileTheFlagIsSet) {
    using Kind = WindowEvent::Kind;
    struct Case {
        Kind kind;
        bool minimize_to_tray;
        bool prevented;
        Log expected;
    };
    const std::vector<Case> cases{
        {Kind::close_requested, true, true, {"splash hide"}},
        {Kind::close_requested, false, false, {}},
        {Kind::focused, true, false, {}},
        {Kind::destroyed, true, false, {}},
        {Kind::other, true, false, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        FakeShell shell;
        shell.add_window("main");
        auto& splash = shell.add_window("splash");
        shell.settings().minimize_to_tray.store(cases[i].minimize_to_tray);
        WindowEvent event{.kind = cases[i].kind};
        on_window_event(shell, splash, event);
        EXPECT_EQ(event.prevent_close, cases[i].prevented) << "case " << i;
        EXPECT_EQ(shell.log, cases[i].expected) << "case " << i;
    }
}

// The main FakeWindow is created outside the shell, so lookup by the label "main" fails, but it
// still logs into shell.log.
TEST(CloseToTray, TheMainWindowClosedForGoodTakesTheSplashWindowAlong) {
    using Kind = WindowEvent::Kind;
    struct Case {
        const char* window;  // the window of the event; "main" is no longer found by its label
        Kind kind;
        bool minimize_to_tray;
        bool prevented;
        Log expected;
    };
    const std::vector<Case> cases{
        // The hidden splash window would otherwise keep the program alive with nothing to show.
        {"main", Kind::destroyed, false, false, {"splash close"}},
        {"main", Kind::destroyed, true, false, {"splash close"}},
        {"splash", Kind::destroyed, false, false, {}},
        // Without a main window nothing could show a hidden splash window again.
        {"splash", Kind::close_requested, true, false, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        FakeShell shell;
        FakeWindow main("main", shell.log);
        auto& splash = shell.add_window("splash");
        shell.settings().minimize_to_tray.store(cases[i].minimize_to_tray);
        // The cast gives both branches the type Window&, so the conditional can return either fake
        // window.
        Window& target =
            std::string_view(cases[i].window) == "main" ? static_cast<Window&>(main) : splash;
        WindowEvent event{.kind = cases[i].kind};
        on_window_event(shell, target, event);
        EXPECT_EQ(event.prevent_close, cases[i].prevented) << "case " << i;
        EXPECT_EQ(shell.log, cases[i].expected) << "case " << i;
    }
}

// minimize_to_tray is never stored here, so a prevented close proves the flag's default is true.
TEST(CloseToTray, TheFlagStartsSet) {
    FakeShell shell;
    auto& main = shell.add_window("main");
    WindowEvent event{.kind = WindowEvent::Kind::close_requested};
    on_window_event(shell, main, event);
    EXPECT_TRUE(event.prevent_close);
}

// Setup queries the monitor, sizes and centers main, then adds the tray. A tray failure comes back
// as setup_app's error with its text unchanged.
TEST(SetupHook, SizesMainThenPutsUpTheTray) {
    FakeShell shell;
    shell.add_window("main");
    ASSERT_TRUE(setup_app(shell).has_value());
    EXPECT_EQ(shell.log, (Log{"monitor", "main size 1280x850", "main center", "tray"}));
    ASSERT_TRUE(shell.tray.has_value());
    EXPECT_EQ(shell.tray->menu.size(), 3u);

    FakeShell failing;
    failing.tray_failure = "no tray here";
    auto result = setup_app(failing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no tray here");
}

}  // namespace
}  // namespace tarnwick
