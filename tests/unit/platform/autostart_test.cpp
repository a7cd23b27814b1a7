/*
 * Exercises the autostart desktop entry inside a scratch home. The fixture points HOME at a
 * temporary directory and unsets XDG_CONFIG_HOME, so the entry lands at
 * HOME/.config/autostart/<id>.desktop. Enabling writes that file, is-enabled reads it back, and
 * disabling removes it. The cases cover Exec quoting, rejected paths, the XDG_CONFIG_HOME override
 * and a Hidden key.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::platform {
namespace {

// Members are built in declaration order, so root exists before HOME is pointed at it. They are
// destroyed in reverse, so the environment is restored before the directory is removed.
class AutostartTest : public ::testing::Test {
  protected:
    test::TempDir root;
    test::ScopedEnv home{"HOME", root.path().string()};
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    std::filesystem::path entry_file = root / ".config/autostart/com.tarnwick.app.desktop";

    // The fields are the id (used as the file name), the display name, the executable and its
    // arguments.
    static AutostartEntry entry(std::filesystem::path executable) {
        return {"com.tarnwick.app", "Tarnwick", std::move(executable), {"--minimized"}};
    }
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto tarnwick = entry("/opt/tarnwick/bin/tarnwick");
    EXPECT_EQ(autostart_entry_path(tarnwick), entry_file);
    EXPECT_EQ(autostart_is_enabled(tarnwick).value(), false);
    ASSERT_TRUE(autostart_enable(tarnwick));
    EXPECT_EQ(autostart_is_enabled(tarnwick).value(), true);
    EXPECT_EQ(test::read_file(entry_file),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tarnwick\n"
              "Exec=\"/opt/tarnwick/bin/tarnwick\" "
              "--minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    // Enabling again rewrites the entry with the program's current place.
    ASSERT_TRUE(autostart_enable(entry("/usr/local/bin/tarnwick")));
    EXPECT_NE(test::read_file(entry_file).find("Exec=\"/usr/local/bin/tarnwick\" --minimized\n"),
              std::string::npos);
    // Counting the directory shows the rewrite replaced the entry without leaving a second or
    // temporary file beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file :
         std::filesystem::directory_iterator(entry_file.parent_path()))
        ++files;
    EXPECT_EQ(files, 1U);

    ASSERT_TRUE(autostart_disable(tarnwick));
    EXPECT_FALSE(std::filesystem::exists(entry_file));
    EXPECT_EQ(autostart_is_enabled(tarnwick).value(), false);
    // Disabling when no entry exists still succeeds.
    EXPECT_TRUE(autostart_disable(tarnwick));
}

// The path is wrapped in double quotes. `"`, `$`, backtick and backslash each get a backslash,
// which is itself doubled in the written text, so one backslash becomes four, and `%` becomes
// `%%`.
TEST_F(AutostartTest, ThePathIsQuotedAndEscapedForTheExecKey) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const std::vector<Case> cases{
        {"/home/a b/tarnwick", R"(Exec="/home/a b/tarnwick" --minimized)"},
        {"/opt/\"q\"/tarnwick", R"(Exec="/opt/\\"q\\"/tarnwick" --minimized)"},
        {"/opt/$HOME/`x`/t", R"(Exec="/opt/\\$HOME/\\`x\\`/t" --minimized)"},
        {"/opt/back\\slash/t", R"(Exec="/opt/back\\\\slash/t" --minimized)"},
        {"/opt/100%/t", R"(Exec="/opt/100%%/t" --minimized)"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(autostart_enable(entry(c.path))) << c.path;
        EXPECT_NE(test::read_file(entry_file).find(std::string(c.exec) + "\n"), std::string::npos)
            << c.path << "\n"
            << test::read_file(entry_file);
    }
    // A path with a newline and a relative path are both refused rather than written.
    EXPECT_FALSE(autostart_enable(entry("/opt/new\nline")).has_value());
    EXPECT_FALSE(autostart_enable(entry("relative/tarnwick")).has_value());
}

// With XDG_CONFIG_HOME set, the entry goes under it instead of HOME/.config. An appended
// `Hidden=true` makes the entry count as disabled even though the file is still there.
TEST_F(AutostartTest, FollowsXdgConfigHomeAndHiddenEntries) {
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (root / "xdg").string()};
    auto tarnwick = entry("/opt/tarnwick/bin/tarnwick");
    ASSERT_TRUE(autostart_enable(tarnwick));
    auto file = root / "xdg/autostart/com.tarnwick.app.desktop";
    ASSERT_TRUE(std::filesystem::exists(file));
    test::write_file(file, test::read_file(file) + "Hidden=true\n");
    EXPECT_EQ(autostart_is_enabled(tarnwick).value(), false);
}

TEST(CurrentExecutable, IsAbsolute) {
    auto path = current_executable();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_TRUE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace tarnwick::platform
