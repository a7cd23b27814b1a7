/*
 * Tests the Laragon setup helpers: the rewrite of a single php_version line, taking the PHP
 * folder's name from a path, rewriting usr/laragon.ini as a whole, and appending the PHP and MySQL
 * client folders to the current user's Path value in the registry. The ini tests build a temporary
 * tree and compare the file's text afterwards. The Path tests share a fixture that points
 * XDG_CONFIG_HOME at a temporary folder. They clear that folder before each row so every row
 * starts with no Path value.
 */
#include "services/installer/laragon_config.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using platform::RegistryValue;
using test::read_file;
using test::TempDir;
using test::write_file;

// Only a line whose key is exactly php_version, after optional leading spaces or tabs, is
// rewritten, and it is rewritten to the bare key=value form. A key in capitals, a commented line,
// a longer key and an empty line come back unchanged.
TEST(LaragonIni, PhpVersionLine) {
    struct Row {
        std::string line;
        std::string out;
    };
    const std::vector<Row> rows = {
        {"php_version=php-7.4", "php_version=php-8.3"},
        {"  \tphp_version=old  ", "php_version=php-8.3"},
        {"php_version=", "php_version=php-8.3"},
        {"PHP_VERSION=php-7.4", "PHP_VERSION=php-7.4"},
        {"; php_version=php-7.4", "; php_version=php-7.4"},
        {"php_versions=1", "php_versions=1"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rewrite_php_version_line(row.line, "php-8.3"), row.out) << row.line;
    // php_version_text returns the last path component. It accepts forward or back slashes and
    // ignores a trailing slash.
    EXPECT_EQ(php_version_text("C:/laragon/bin/php/php-8.3"), "php-8.3");
    EXPECT_EQ(php_version_text("/c/laragon/bin/php/php-8.3.1-Win32/"), "php-8.3.1-Win32");
    EXPECT_EQ(php_version_text("C:\\laragon\\bin\\php\\php-8.2"), "php-8.2");
    // A path with no last component, or one whose last component is not valid UTF-8, yields
    // php-8.3.
    EXPECT_EQ(php_version_text("/"), "php-8.3");
    EXPECT_EQ(php_version_text("/x/\xff\xfe"), "php-8.3");
}

// Rows show that CR LF becomes LF and the final line break is dropped, while a lone CR stays. A
// missing file counts as success and is not created.
TEST(LaragonIni, TheFileIsRewrittenWhole) {
    struct Row {
        const char* name;
        std::optional<std::string> before;  // none: no file
        std::optional<std::string> after;
    };
    const std::vector<Row> rows = {
        {"CR LF with an indented old version", "[php]\r\n  php_version=php-7.4\r\nOther=1\r\n",
         "[php]\nphp_version=php-8.3\nOther=1"},
        {"every matching line", "php_version=a\nphp_version=b\n",
         "php_version=php-8.3\nphp_version=php-8.3"},
        {"no version line: only the line breaks change", "[mysql]\r\nPort=3306\r\n",
         "[mysql]\nPort=3306"},
        {"a lone CR stays", "a\rb\n", "a\rb"},
        {"missing file stays missing", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        fs::create_directories(dir / "usr");
        if (row.before) write_file(dir / "usr" / "laragon.ini", *row.before);
        auto done = set_laragon_php_version(
            dir.path().string(), join_install_path(dir.path().string(), "bin/php/php-8.3"));
        ASSERT_TRUE(done) << done.error();
        if (row.after) {
            EXPECT_EQ(read_file(dir / "usr" / "laragon.ini"), *row.after);
        } else {
            EXPECT_FALSE(fs::exists(dir / "usr" / "laragon.ini"));
        }
    }
    // A file that is not valid UTF-8 makes the call fail with the decoder's message, and the file
    // is left byte for byte as it was.
    TempDir dir;
    fs::create_directories(dir / "usr");
    write_file(dir / "usr" / "laragon.ini", "php_version=\xff\n");
    EXPECT_EQ(set_laragon_php_version(dir.path().string(), "x/php-8.3").error(),
              "stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(dir / "usr" / "laragon.ini"), "php_version=\xff\n");
}

class UserPath : public ::testing::Test {
  protected:
    // dir_ is declared before config_, so it is already constructed when config_ uses its path
    // here; reordering the fields would break this.
    UserPath() : config_("XDG_CONFIG_HOME", (dir_ / "config").string()) {
        laragon_ = (dir_ / "laragon").string();
        php_ = laragon_ + "/bin/php/php-8.3";
    }
    // Opens Environment with full access and writes the value under the name Path, keeping the
    // value's registry type.
    void set_path(const RegistryValue& value) {
        auto key = platform::RegistryKey::open(platform::RegistryHive::current_user, "Environment",
                                               platform::RegistryAccess::full);
        ASSERT_TRUE(key) << key.error();
        ASSERT_TRUE(key->set_value("Path", value));
    }
    // Reads back under the name PATH, while set_path writes Path; the comparisons in these tests
    // rely on the lookup matching either spelling. A key that cannot be opened, a failed read and
    // an absent value all give nullopt.
    std::optional<RegistryValue> path() {
        auto key = platform::RegistryKey::open(platform::RegistryHive::current_user, "Environment",
                                               platform::RegistryAccess::read);
        if (!key) return std::nullopt;
        auto value = key->value("PATH");
        return value ? *value : std::nullopt;
    }
    TempDir dir_;
    test::ScopedEnv config_;
    std::string laragon_;
    std::string php_;
};

// bin/mysql is listed by name ignoring case: aaa-no-bin comes first but has no bin folder, so
// MariaDB-10/bin is used ahead of mysql-8.0.30/bin. The rows show that the value keeps its type
// (sz or expand_sz), a missing value becomes expand_sz, and appending to empty text leaves a
// leading separator. A trailing ; yields ;; and entries match only as exact pieces of text, so
// php_/ does not count as php_.
TEST_F(UserPath, FoldersAreAppendedAsPiecesOfTheText) {
    fs::create_directories(laragon_ + "/bin/mysql/mysql-8.0.30/bin");
    fs::create_directories(laragon_ + "/bin/mysql/MariaDB-10/bin");  // first ignoring case
    fs::create_directories(laragon_ + "/bin/mysql/aaa-no-bin");
    const std::string mysql = laragon_ + "/bin/mysql/MariaDB-10/bin";
    struct Row {
        const char* name;
        std::optional<RegistryValue> before;
        RegistryValue after;
    };
    const std::vector<Row> rows = {
        {"missing", std::nullopt, RegistryValue::expand_sz(";" + php_ + ";" + mysql)},
        {"two entries ending in ;", RegistryValue::sz("C:\\a;C:\\b;"),
         RegistryValue::sz("C:\\a;C:\\b;;" + php_ + ";" + mysql)},
        {"references kept as they are", RegistryValue::expand_sz("%USERPROFILE%\\bin"),
         RegistryValue::expand_sz("%USERPROFILE%\\bin;" + php_ + ";" + mysql)},
        {"already there: nothing appended", RegistryValue::sz(php_ + ";" + mysql),
         RegistryValue::sz(php_ + ";" + mysql)},
        {"a trailing slash makes another piece", RegistryValue::sz(php_ + "/;" + mysql),
         RegistryValue::sz(php_ + "/;" + mysql + ";" + php_)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir_ / "config");
        if (row.before) set_path(*row.before);
        auto done = add_install_folders_to_path(laragon_, php_);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(path(), row.after);
    }
}

// A MySQL version folder without a bin subfolder adds no client folder, so only the PHP folder is
// appended.
TEST_F(UserPath, OnlyThePhpFolderWithoutAMysqlClient) {
    fs::create_directories(laragon_ + "/bin/mysql/mysql-8.0.30");  // no bin
    ASSERT_TRUE(add_install_folders_to_path(laragon_, php_));
    EXPECT_EQ(path(), RegistryValue::expand_sz(";" + php_));
}

// A Path stored as a number makes the call fail, and the number is left in place.
TEST_F(UserPath, APathThatIsNotTextIsLeftAlone) {
    set_path(RegistryValue::dword(7));
    auto done = add_install_folders_to_path(laragon_, php_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Could not read the user's Path value as text; it was left unchanged");
    EXPECT_EQ(path(), RegistryValue::dword(7));
}

}  // namespace
}  // namespace tarnwick::services
