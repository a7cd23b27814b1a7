/*
 * Runs find_laragon_path, is_laragon_installed and get_detected_environments over a table of
 * cases. Each case writes registry values and a folder tree inside a fresh temporary folder.
 * XDG_CONFIG_HOME points into that folder, which is where the registry layer keeps its hive files,
 * and TARNWICK_DRIVES maps the drive letters C to F onto subfolders of it. As a result, every case
 * starts with no registry values and no installed folders. The cases fix the lookup order: the
 * current-user key first, then the machine keys, then fixed folders on particular drives.
 */
#include "services/diagnostics/environments.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/tree.h"

namespace tarnwick::services {
namespace {

using platform::RegistryHive;
using platform::RegistryType;
using platform::RegistryValue;
using test::TreeEntry;

// One registry value written before the lookups. An empty name means the key's default value.
struct Setting {
    RegistryHive hive;
    std::string key;
    std::string name;
    RegistryValue value;
};

struct Case {
    std::string name;
    std::vector<Setting> registry;
    std::vector<TreeEntry> tree;
    std::optional<std::string> laragon_path;  // "$T" stands for the test's folder
    // Expected detection flags for XAMPP and WampServer. Laragon's flag follows from whether
    // laragon_path is set.
    bool xampp = false;
    bool wamp = false;
    std::string corrupt_user_hive;  // written over the current user's hive when not empty
};

const auto HKCU = RegistryHive::current_user;
const auto HKLM = RegistryHive::local_machine;
// The exact error find_laragon_path returns when nothing is found. Cases without an expected path
// compare against it.
const std::string NOT_FOUND =
    "Could not detect Laragon installation path. Please ensure Laragon is installed correctly.";

TEST(DetectedEnvironments, FollowTheRegistryThenTheFolders) {
    // Laragon rules shown by the cases: a registry value counts even when its folder is gone. An
    // empty or non-text default value falls through to the next key. Key names match in any case.
    // Expandable text stays unexpanded, with its one trailing NUL dropped. A multi-string is
    // joined with newlines. Binary data is ignored. The folder search tries C, D and E in that
    // order, and F never. XAMPP is found on E but not on F. WampServer counts from its InstallDir
    // value or from a wampmanager.exe on D, but not on E.
    const std::vector<Case> cases = {
        {"nothing anywhere",
         {},
         {{"c/laragon/", ""}, {"c/xampp/", ""}, {"c/wamp64/", ""}},
         std::nullopt},
        {"a registry value naming a removed folder still counts",
         {{HKCU, "Software\\Laragon", "", RegistryValue::sz("C:\\gone")}},
         {},
         "C:\\gone"},
        {"an empty current-user value gives way to the machine's key",
         {{HKCU, "Software\\Laragon", "", RegistryValue::sz("")},
          {HKLM, "SOFTWARE\\Laragon", "", RegistryValue::sz("D:\\laragon")}},
         {},
         "D:\\laragon"},
        {"the current user wins over the machine",
         {{HKCU, "Software\\Laragon", "", RegistryValue::sz("E:\\mine")},
          {HKLM, "SOFTWARE\\Laragon", "", RegistryValue::sz("D:\\laragon")}},
         {},
         "E:\\mine"},
        {"a number as the default value is skipped, names in another case match",
         {{HKCU, "Software\\Laragon", "", RegistryValue::dword(1)},
          {HKLM, "software\\wow6432node\\LARAGON", "", RegistryValue::sz("C:\\x86\\laragon")}},
         {},
         "C:\\x86\\laragon"},
        {"a named value is not the default one",
         {{HKCU, "Software\\Laragon", "InstallDir", RegistryValue::sz("C:\\named")}},
         {{"e/laragon/laragon.exe", ""}},
         "$T/e/laragon"},
        {"text rule: unexpanded, joined, trailing NULs dropped",
         {{HKCU, "Software\\Laragon", "",
           RegistryValue::expand_sz(std::string("%SystemDrive%\\lg\0", 17))}},
         {},
         "%SystemDrive%\\lg"},
        {"a multi-string",
         {{HKLM, "SOFTWARE\\Laragon", "", RegistryValue::multi_sz({"C:\\a", "C:\\b"})}},
         {},
         "C:\\a\nC:\\b"},
        {"binary data is not text",
         {{HKLM, "SOFTWARE\\Laragon", "", RegistryValue::raw(RegistryType::binary, {'C', ':'})}},
         {},
         std::nullopt},
        {"an unreadable current-user hive is passed over",
         {{HKLM, "SOFTWARE\\Laragon", "", RegistryValue::sz("D:\\laragon")}},
         {},
         "D:\\laragon",
         false,
         false,
         "{\"Software\\\\Laragon\": "},
        {"folders: D: when C: has no laragon.exe",
         {},
         {{"c/laragon/", ""}, {"d/laragon/laragon.exe", ""}, {"e/laragon/laragon.exe", ""}},
         "$T/d/laragon"},
        {"Laragon on F: or under another name is not found",
         {},
         {{"f/laragon/laragon.exe", ""}, {"c/laragon6/laragon.exe", ""}},
         std::nullopt},
        {"XAMPP on E:", {}, {{"e/xampp/xampp-control.exe", ""}}, std::nullopt, true},
        {"XAMPP on F: is not found", {}, {{"f/xampp/xampp-control.exe", ""}}, std::nullopt},
        {"WampServer's InstallDir naming a removed folder",
         {{HKLM, "SOFTWARE\\WampServer", "InstallDir", RegistryValue::sz("C:\\wamp64")}},
         {},
         std::nullopt,
         false,
         true},
        {"WampServer's empty InstallDir, then D:\\wamp",
         {{HKLM, "SOFTWARE\\WampServer", "InstallDir", RegistryValue::sz("")}},
         {{"c/wamp64/", ""}, {"c/wamp/", ""}, {"d/wamp64/", ""}, {"d/wamp/wampmanager.exe", ""}},
         std::nullopt,
         false,
         true},
        {"WampServer on E: is not found", {}, {{"e/wamp/wampmanager.exe", ""}}, std::nullopt},
    };
    for (const auto& row : cases) {
        // Each case gets its own folder and its own values for both variables, so nothing written
        // by one case reaches the next.
        test::TempDir dir;
        test::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
        test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(dir.path(), "CDEF"));
        test::make_tree(dir.path(), row.tree);
        // Values are written through the same registry layer that the lookups read.
        for (const auto& setting : row.registry) {
            auto key = platform::RegistryKey::open(setting.hive, setting.key,
                                                   platform::RegistryAccess::full);
            ASSERT_TRUE(key) << key.error();
            ASSERT_TRUE(key->set_value(setting.name, setting.value));
        }
        // Truncated JSON overwrites the current user's hive file after the writes above. The
        // lookup must then skip that hive and use the machine's key rather than fail.
        if (!row.corrupt_user_hive.empty()) {
            test::write_file(dir.path() / "config/com.tarnwick.app/registry/HKEY_CURRENT_USER.json",
                             row.corrupt_user_hive);
        }

        auto path = find_laragon_path();
        if (row.laragon_path) {
            auto expected = *row.laragon_path;
            // The marker is replaced by the case's folder. For example, "$T/d/laragon" becomes the
            // folder path followed by "/d/laragon", since substr(2) keeps everything after the two
            // marker characters.
            if (expected.starts_with("$T")) expected = dir.path().string() + expected.substr(2);
            EXPECT_EQ(path.value_or("(not found)"), expected) << row.name;
        } else {
            // When nothing is expected, a found path is compared as well, so it fails the check
            // just as a wrong error text does.
            EXPECT_EQ(path.has_value() ? *path : path.error(), NOT_FOUND) << row.name;
        }
        EXPECT_EQ(is_laragon_installed(), row.laragon_path.has_value()) << row.name;
        // ordered_json keeps insertion order, so comparing dumps also checks that the keys come
        // out as laragon, xampp, wamp.
        nlohmann::ordered_json expected = {
            {"laragon", row.laragon_path.has_value()}, {"xampp", row.xampp}, {"wamp", row.wamp}};
        EXPECT_EQ(nlohmann::ordered_json(get_detected_environments()).dump(), expected.dump())
            << row.name;
    }
}

}  // namespace
}  // namespace tarnwick::services
