/*
 * Round-trips passwords through the protection layer. services::protect_password and
 * unprotect_password wrap platform::protect_for_user and unprotect_for_user. The fixture points
 * HOME at a scratch directory and unsets XDG_CONFIG_HOME, so the per-user key lives under
 * HOME/.config and is created by the first protect. Any value that does not unprotect, including
 * another user's or a damaged one, comes back from unprotect_password as its own plain text.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/password_protection.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::platform {
namespace {

class DataProtectionTest : public ::testing::Test {
  protected:
    test::TempDir root;
    test::ScopedEnv home{"HOME", root.path().string()};
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    std::filesystem::path key_file = root / ".config/com.tarnwick.app/data-protection.key";
};

TEST_F(DataProtectionTest, PasswordsRoundTrip) {
    // The inputs include non-ASCII text, quotes and backslashes, surrounding spaces, a
    // base64-looking string and a 1000-character value. In each case the stored form differs from
    // the plain text and does not contain it.
    for (const std::string& plain :
         std::vector<std::string>{"secret", "pässwörd ключ 密码", "it's \"quoted\" \\ #1",
                                  " spaced ", "QUJD", std::string(1000, 'x')}) {
        auto stored = services::protect_password(plain);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_NE(*stored, plain);
        EXPECT_EQ(stored->find(plain), std::string::npos);
        EXPECT_EQ(services::unprotect_password(*stored), plain);
        // A fresh nonce each time: equal passwords do not give equal rows.
        EXPECT_NE(services::protect_password(plain).value(), *stored);
    }
}

TEST_F(DataProtectionTest, TheKeyIsAPrivateFileMadeOnFirstUse) {
    EXPECT_FALSE(std::filesystem::exists(key_file));
    // Unprotecting never makes a key.
    EXPECT_EQ(services::unprotect_password("AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
              "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_FALSE(std::filesystem::exists(key_file));
    ASSERT_TRUE(services::protect_password("secret"));
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // The key file holds 32 bytes and is readable and writable by its owner only.
    EXPECT_EQ(info.st_size, 32);
    // Nothing left over from writing it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(key_file.parent_path()))
        ++files;
    EXPECT_EQ(files, 1U);

    // A key file that others may read is not trusted.
    ::chmod(key_file.c_str(), 0644);
    // With the mode widened to 0644, protect_for_user refuses to use the key.
    EXPECT_FALSE(protect_for_user("secret").has_value());
}

TEST_F(DataProtectionTest, AnotherUsersValueComesBackUnchanged) {
    auto stored = services::protect_password("secret").value();
    test::TempDir other_home;
    // Pointing XDG_CONFIG_HOME elsewhere gives a second, separate key. The first value cannot be
    // unprotected with it, so the services layer returns the stored text itself.
    test::ScopedEnv other{"XDG_CONFIG_HOME", (other_home / "config").string()};
    ASSERT_TRUE(services::protect_password("their own"));  // the other user has a key of their own
    EXPECT_FALSE(unprotect_for_user(stored).has_value());
    EXPECT_EQ(services::unprotect_password(stored), stored);
}

TEST_F(DataProtectionTest, ValuesThatDoNotUnprotectAreTheirOwnPlainText) {
    auto stored = services::protect_password("secret").value();
    auto tampered = stored;
    // Swaps a middle character between 'A' and 'B' so the tampered value always differs from the
    // stored one.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    // These are plain words, base64-looking text, invalid base64, a trailing newline, a truncated
    // value, a tampered value, extra padding and a replaced prefix. Each one comes back exactly as
    // given.
    for (const std::string& legacy : std::vector<std::string>{
             "hunter2", "QUJD", "AQ==", "not base64!", "AQID\n", stored.substr(0, 20), tampered,
             stored + "=", std::string("AAAA") + stored.substr(4)}) {
        EXPECT_EQ(services::unprotect_password(legacy), legacy) << legacy;
    }
}

// The empty string maps to itself both ways and never causes a key file to be created.
TEST_F(DataProtectionTest, TheEmptyPasswordStaysEmpty) {
    EXPECT_EQ(services::protect_password("").value(), "");
    EXPECT_EQ(services::unprotect_password(""), "");
    EXPECT_FALSE(std::filesystem::exists(key_file));
}

}  // namespace
}  // namespace tarnwick::platform
