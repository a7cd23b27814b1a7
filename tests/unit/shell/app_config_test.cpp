/*
 * Checks the application context built from the packed front end: its identity, its permission
 * table, its asset table and the settings of its two windows. Also checks that the autostart entry
 * launches this same program minimized.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

TEST(AppConfig, HoldsTheIdentityAndBothWindows) {
    auto context = build_app_context(packed_front_end());
    EXPECT_EQ(context.identity.product_name, "Tarnwick");
    EXPECT_EQ(context.identity.version, "1.0.0");
    EXPECT_EQ(context.identity.identifier, "com.tarnwick.app");
    // Compared by address: the context must point at the very table that permission_table returns.
    EXPECT_EQ(context.permissions, &permission_table());
    // Equal data pointers show the context's assets use the packed entries' own storage.
    EXPECT_EQ(context.assets.entries.data(), packed_front_end().entries.data());
    ASSERT_EQ(context.windows.size(), 2U);
    EXPECT_EQ(context.windows[0].label, "main");
    EXPECT_EQ(context.windows[1].label, "splash");
    // An unknown label gives nullptr rather than failing.
    EXPECT_EQ(context.window("other"), nullptr);

    const auto* main = context.window("main");
    const auto* splash = context.window("splash");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(splash, nullptr);
    // Each row names a bool member through a pointer-to-member, so one loop checks the same flag
    // on both windows. For example, splash is transparent, always on top and undecorated, while
    // main is resizable and decorated.
    struct Row {
        const char* attribute;
        bool main;
        bool splash;
        bool WindowConfig::*field;
    };
    const std::vector<Row> rows{
        {"visible", false, false, &WindowConfig::visible},
        {"center", true, true, &WindowConfig::center},
        {"resizable", true, false, &WindowConfig::resizable},
        {"decorations", true, false, &WindowConfig::decorations},
        {"transparent", false, true, &WindowConfig::transparent},
        {"always_on_top", false, true, &WindowConfig::always_on_top},
        {"maximizable", true, true, &WindowConfig::maximizable},
        {"minimizable", true, true, &WindowConfig::minimizable},
        {"closable", true, true, &WindowConfig::closable},
        {"focus", true, true, &WindowConfig::focus},
        {"fullscreen", false, false, &WindowConfig::fullscreen},
        {"maximized", false, false, &WindowConfig::maximized},
        {"shadow", true, true, &WindowConfig::shadow},
        {"skip_taskbar", false, false, &WindowConfig::skip_taskbar},
        {"drag_drop", true, true, &WindowConfig::drag_drop},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(main->*row.field, row.main) << "main " << row.attribute;
        EXPECT_EQ(splash->*row.field, row.splash) << "splash " << row.attribute;
    }
    EXPECT_EQ(main->title, "Tarnwick");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->width, 1024);
    EXPECT_EQ(main->height, 768);
    EXPECT_EQ(splash->title, "Loading...");
    EXPECT_EQ(splash->url, "index.html#/splash");
    EXPECT_EQ(splash->width, 500);
    EXPECT_EQ(splash->height, 450);
}

TEST(AppConfig, AutostartStartsThisProgramMinimized) {
    auto entry = app_autostart_entry();
    EXPECT_EQ(entry.app_id, "com.tarnwick.app");
    EXPECT_EQ(entry.args, std::vector<std::string>{"--minimized"});
    // The path must be absolute and equal to the running program's own path.
    EXPECT_TRUE(entry.executable.is_absolute());
    EXPECT_EQ(entry.executable, platform::current_executable().value());
}

}  // namespace
}  // namespace tarnwick::shell
