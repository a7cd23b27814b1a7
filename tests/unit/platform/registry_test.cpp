/*
 * Tests a registry kept as one JSON hive file per hive, with a lock file beside it, under the XDG
 * config folder in com.tarnwick.app/registry. Keys are opened by hive and backslash path with read
 * or full access, and full access creates missing keys. The tests cover typed values
 * round-tripping, names that ignore case, not-found errors, and refusal to write over unreadable
 * hives. They also cover the text form of values and concurrent writers.
 */
#include "platform/registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::platform {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Each test gets an empty config folder. Members initialise in declaration order, so config_
// exists before env_ and the paths use it.
class RegistryTest : public ::testing::Test {
  protected:
    TempDir config_;
    ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().string()};
    std::filesystem::path folder_ = config_.path() / "com.tarnwick.app" / "registry";
    std::filesystem::path user_hive_ = folder_ / "HKEY_CURRENT_USER.json";
    std::filesystem::path machine_hive_ = folder_ / "HKEY_LOCAL_MACHINE.json";
};

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type.
    return info.st_mode & 07777;
}

TEST_F(RegistryTest, EveryTypeComesBackAsWritten) {
    struct Case {
        std::string name;
        RegistryValue value;
    };
    // The rows cover an empty name, non-ASCII text, an empty string inside multi_sz, the largest
    // dword (2^32−1), an unknown type number with no data, and a string ending in a nul.
    const std::vector<Case> cases = {
        {"plain", RegistryValue::sz("C:\\laragon")},
        {"", RegistryValue::sz("the default value")},
        {"expandable", RegistryValue::expand_sz("%USERPROFILE%\\bin;ünï")},
        {"several", RegistryValue::multi_sz({"one", "", "three"})},
        {"count", RegistryValue::dword(4294967295u)},
        {"blob", RegistryValue::raw(RegistryType::binary, {0, 1, 0x7f, 0xff})},
        {"wide", RegistryValue::raw(RegistryType::qword, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"odd type", RegistryValue::raw(static_cast<RegistryType>(0x12345), {})},
        {"trailing nul", RegistryValue::sz(std::string("abc\0", 4))},
    };
    {
        // The writing key lives in its own block, so reads below go through a fresh read-only key
        // opened from the file.
        auto key = RegistryKey::open(RegistryHive::current_user, "Software\\Tarnwick Test",
                                     RegistryAccess::full);
        ASSERT_TRUE(key) << key.error();
        for (const auto& row : cases) {
            auto set = key->set_value(row.name, row.value);
            ASSERT_TRUE(set) << row.name << ": " << set.error();
        }
    }
    auto key = RegistryKey::open(RegistryHive::current_user, "Software\\Tarnwick Test",
                                 RegistryAccess::read);
    ASSERT_TRUE(key) << key.error();
    for (const auto& row : cases) {
        auto read = key->value(row.name);
        ASSERT_TRUE(read) << row.name << ": " << read.error();
        ASSERT_TRUE(read->has_value()) << row.name;
        // Values compare by type and bytes, so the trailing nul and the unknown type must survive
        // the file.
        EXPECT_EQ(**read, row.value) << row.name;
    }
    // The hive is 0600 and the folder 0700.
    EXPECT_EQ(mode_of(user_hive_), 0600u);
    EXPECT_EQ(mode_of(folder_), 0700u);
    // Nothing half-written is left beside the hive, and the other hive was not touched.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the hive and its lock are present: no temporary file remains and the machine hive was
    // never written.
    EXPECT_EQ(names,
              (std::vector<std::string>{"HKEY_CURRENT_USER.json", "HKEY_CURRENT_USER.lock"}));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    auto created =
        RegistryKey::open(RegistryHive::current_user, "Environment", RegistryAccess::full);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(created->set_value("Path", RegistryValue::expand_sz("C:\\one")));

    auto again = RegistryKey::open(RegistryHive::current_user, "ENVIRONMENT", RegistryAccess::full);
    ASSERT_TRUE(again) << again.error();
    // Writing "PATH" replaces the value stored as "Path", including its type (expandable becomes
    // plain). The file still spells it "Path", and the key "Environment".
    ASSERT_TRUE(again->set_value("PATH", RegistryValue::sz("C:\\two")));
    auto read = again->value("path");
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, RegistryValue::sz("C:\\two"));

    // ordered_json keeps the file's member order, so the exact dump text can be compared.
    auto hive = nlohmann::ordered_json::parse(read_file(user_hive_));
    EXPECT_EQ(hive.dump(), R"({"Environment":{"Path":{"type":"REG_SZ","data":"C:\\two"}}})");
}

TEST_F(RegistryTest, CreatingAKeyCreatesTheKeysAboveIt) {
    // Full access on a three-level path creates both parent keys. The later read opens use
    // different letter case and touch only the machine hive.
    ASSERT_TRUE(RegistryKey::open(RegistryHive::local_machine, "SOFTWARE\\WOW6432Node\\Laragon",
                                  RegistryAccess::full));
    EXPECT_TRUE(RegistryKey::open(RegistryHive::local_machine, "software", RegistryAccess::read));
    EXPECT_TRUE(RegistryKey::open(RegistryHive::local_machine, "Software\\Wow6432Node",
                                  RegistryAccess::read));
    EXPECT_FALSE(std::filesystem::exists(user_hive_));
}

TEST_F(RegistryTest, MissingThingsAreTheSystemsNotFound) {
    const std::string not_found = "No such file or directory (os error 2)";
    auto no_hive =
        RegistryKey::open(RegistryHive::current_user, "Software\\Laragon", RegistryAccess::read);
    ASSERT_FALSE(no_hive);
    EXPECT_EQ(no_hive.error(), not_found);
    // Read access on a missing hive creates no folder.
    EXPECT_FALSE(std::filesystem::exists(folder_));  // reading creates nothing

    ASSERT_TRUE(RegistryKey::open(RegistryHive::current_user, "Software", RegistryAccess::full));
    auto no_key =
        RegistryKey::open(RegistryHive::current_user, "Software\\Laragon", RegistryAccess::read);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), not_found);

    auto key = RegistryKey::open(RegistryHive::current_user, "Software", RegistryAccess::read);
    ASSERT_TRUE(key);
    // A missing value is a success holding an empty optional, unlike a missing key.
    auto no_value = key->value("");
    ASSERT_TRUE(no_value);
    EXPECT_FALSE(no_value->has_value());
    // Writing through a read-access key is refused with the permission-denied text.
    auto refused = key->set_value("x", RegistryValue::dword(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
}

TEST_F(RegistryTest, AHiveThatCannotBeReadIsNeverWrittenOver) {
    // The rows are truncated JSON, an array at the top, a negative dword, two keys differing only
    // in case, and a numeric type.
    const std::vector<std::string> bad_hives = {
        "{\"Software\": {\"\": {\"type\": \"REG_SZ\"",  // cut short
        "[]",
        R"({"Software": {"x": {"type": "REG_DWORD", "data": -1}}})",
        R"({"Software": {}, "SOFTWARE": {}})",
        R"({"Software": {"x": {"type": 3, "data": "abc"}}})",
    };
    // This key is opened while the hive is still good. Its later calls still meet the bad file, so
    // each call checks the hive again.
    auto opened = RegistryKey::open(RegistryHive::current_user, "Software", RegistryAccess::full);
    ASSERT_TRUE(opened);
    const std::string text =
        "The registry file " + user_hive_.string() + " cannot be read; it was left unchanged";
    for (const auto& bad : bad_hives) {
        write_file(user_hive_, bad);
        auto full = RegistryKey::open(RegistryHive::current_user, "Software", RegistryAccess::full);
        ASSERT_FALSE(full) << bad;
        EXPECT_EQ(full.error(), text);
        EXPECT_FALSE(
            RegistryKey::open(RegistryHive::current_user, "Software", RegistryAccess::read));
        auto set = opened->set_value("x", RegistryValue::sz("y"));
        ASSERT_FALSE(set) << bad;
        EXPECT_EQ(set.error(), text);
        auto read = opened->value("x");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), text);
        // The bad file is left byte for byte.
        EXPECT_EQ(read_file(user_hive_), bad);
    }
}

TEST(RegistryText, FollowsTheTextRule) {
    struct Case {
        RegistryValue value;
        std::optional<std::string> text;
    };
    // Strings give their text minus trailing nuls, so "D:\x\0\0" becomes "D:\x". multi_sz parts
    // are joined with "\n", so {"a","b",""} gives "a\nb\n". Any other type gives no text, even
    // bytes that read as letters.
    const std::vector<Case> cases = {
        {RegistryValue::sz("C:\\laragon"), "C:\\laragon"},
        {RegistryValue::expand_sz("%SystemDrive%\\laragon"), "%SystemDrive%\\laragon"},
        {RegistryValue::multi_sz({"a", "b", ""}), "a\nb\n"},
        {RegistryValue::sz(std::string("D:\\x\0\0", 6)), "D:\\x"},
        {RegistryValue::sz(""), ""},
        {RegistryValue::dword(7), std::nullopt},
        {RegistryValue::raw(RegistryType::binary, {'C', ':'}), std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(registry_text(row.value), row.text);
}

// Four writers each write 15 distinct 2048-byte values, 60 in all. The reader parses the file
// until the writers finish, with exceptions off, so unparsable text counts as partial. Finding all
// 60 afterwards shows no writer's update was lost to another's.
TEST_F(RegistryTest, WritersLoseNothingAndReadersNeverSeeAPart) {
    ASSERT_TRUE(RegistryKey::open(RegistryHive::current_user, "Busy", RegistryAccess::full));
    constexpr int WRITERS = 4;
    constexpr int WRITES = 15;
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            auto text = read_file(user_hive_);
            if (nlohmann::ordered_json::parse(text, nullptr, false).is_discarded()) ++partial;
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([w] {
            auto key = RegistryKey::open(RegistryHive::current_user, "Busy", RegistryAccess::full);
            // If opening fails the loop ends, and the checks at the end then fail for that
            // writer's values.
            for (int i = 0; i < WRITES && key; ++i) {
                // A long value makes each file big enough to be written in several pieces.
                auto value = RegistryValue::sz(std::string(2048, static_cast<char>('a' + w)));
                (void)key->set_value(fmt::format("w{}-{}", w, i), value);
            }
        });
    }
    for (auto& writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(partial, 0);
    // At least one read must happen, or the zero partial count would prove nothing.
    EXPECT_GT(reads, 0);
    auto key = RegistryKey::open(RegistryHive::current_user, "Busy", RegistryAccess::read);
    ASSERT_TRUE(key);
    for (int w = 0; w < WRITERS; ++w) {
        for (int i = 0; i < WRITES; ++i) {
            auto value = key->value(fmt::format("w{}-{}", w, i));
            ASSERT_TRUE(value && value->has_value()) << w << "-" << i;
        }
    }
}

}  // namespace
}  // namespace tarnwick::platform
