/*
 * Tests that app_data_dir and app_cache_dir pick an absolute base folder, then append the app id.
 * The order is the XDG variable first, then HOME, then the home folder in the user's passwd entry.
 * Each row sets or unsets both variables through ScopedEnv (nullopt unsets) and restores them
 * afterwards. An empty or relative value is passed over exactly as if it were unset.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/scoped_env.h"

namespace tarnwick::platform {
namespace {

// Only absolute values count; a relative one would put the store wherever the program starts.
TEST(AppDataDir, TakesOnlyAbsoluteFolders) {
    // The passwd home is the last fallback, so it is read here to build the expected paths of rows
    // where both variables are unusable.
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    std::filesystem::path passwd_home = entry->pw_dir;
    struct Case {
        std::optional<std::string> data_home;
        std::optional<std::string> home;
        std::filesystem::path expected;
    };
    // For example, "relative/data" with HOME "/home/ann" skips the XDG value and uses HOME, giving
    // /home/ann/.local/share/com.tarnwick.app.
    const std::vector<Case> cases{
        {"/srv/data", "/home/ann", "/srv/data/com.tarnwick.app"},
        {"relative/data", "/home/ann", "/home/ann/.local/share/com.tarnwick.app"},
        {"", "/home/ann", "/home/ann/.local/share/com.tarnwick.app"},
        {std::nullopt, "/home/ann", "/home/ann/.local/share/com.tarnwick.app"},
        {std::nullopt, "relative/home", passwd_home / ".local/share/com.tarnwick.app"},
        {"relative", "", passwd_home / ".local/share/com.tarnwick.app"},
        {std::nullopt, std::nullopt, passwd_home / ".local/share/com.tarnwick.app"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
        test::ScopedEnv home("HOME", c.home);
        auto dir = app_data_dir("com.tarnwick.app");
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(*dir, c.expected)
            << c.data_home.value_or("(unset)") << " / " << c.home.value_or("(unset)");
        // The result is absolute even in rows where both variables are relative.
        EXPECT_TRUE(dir->is_absolute());
    }
}

TEST(AppCacheDir, TakesOnlyAbsoluteFolders) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    std::filesystem::path passwd_home = entry->pw_dir;
    struct Case {
        std::optional<std::string> cache_home;
        std::optional<std::string> home;
        std::filesystem::path expected;
    };
    // These are the same rules with XDG_CACHE_HOME and .cache in place of .local/share.
    const std::vector<Case> cases{
        {"/srv/cache", "/home/ann", "/srv/cache/com.tarnwick.app"},
        {"relative/cache", "/home/ann", "/home/ann/.cache/com.tarnwick.app"},
        {"", "/home/ann", "/home/ann/.cache/com.tarnwick.app"},
        {std::nullopt, "relative/home", passwd_home / ".cache/com.tarnwick.app"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home);
        test::ScopedEnv home("HOME", c.home);
        auto dir = app_cache_dir("com.tarnwick.app");
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(*dir, c.expected)
            << c.cache_home.value_or("(unset)") << " / " << c.home.value_or("(unset)");
    }
}

}  // namespace
}  // namespace tarnwick::platform
