/*
 * Detects which of three local server stacks are installed by reading folder values from the
 * Windows registry and by looking for each stack's main program in a fixed list of drive folders.
 * find_laragon_path tries its registry keys first and falls back to the drive search.
 * get_detected_environments turns the Laragon, XAMPP and WampServer checks into flags, and
 * is_laragon_installed reuses the Laragon lookup. Nothing is cached: each call reads the registry
 * and the disk again.
 */
#include "services/diagnostics/environments.h"

#include <optional>
#include <string_view>

#include "platform/drives.h"
#include "platform/registry.h"
#include "services/stack_files.h"

namespace tarnwick::services {

namespace {

using platform::RegistryHive;

// A folder named in the registry: the value read as text, found only when the key opens, the
// value is there, is text and is not empty.
std::optional<std::string> registry_folder_value(RegistryHive hive, std::string_view key,
                                                 std::string_view name) {
    auto opened = platform::RegistryKey::open(hive, key, platform::RegistryAccess::read);
    if (!opened) return std::nullopt;
    auto value = opened->value(name);
    // Both the lookup and what it holds must be present; either being empty reads as no folder,
    // the same as a key that does not open.
    if (!value || !*value) return std::nullopt;
    auto text = platform::registry_text(**value);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The first "{letter}:\{folder}" in order that holds `file`.
std::optional<std::string> first_folder_with(
    std::initializer_list<std::pair<char, std::string_view>> places, std::string_view file) {
    for (const auto& [letter, folder] : places) {
        auto path = platform::drive_path(letter, folder);
        // A letter for which drive_path gives no path is skipped rather than ending the search;
        // the answer is the folder's text, not the file's.
        if (path && is_present(*path / std::string(file))) return path_text(*path);
    }
    return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const DetectedEnvironments& environments) {
    json = {{"laragon", environments.laragon},
            {"xampp", environments.xampp},
            {"wamp", environments.wamp}};
}

std::expected<std::string, std::string> find_laragon_path() {
    // The empty name reads the key's default value, which is where the folder is looked for.
    if (auto found = registry_folder_value(RegistryHive::current_user, "Software\\Laragon", ""))
        return *found;
    if (auto found = registry_folder_value(RegistryHive::local_machine, "SOFTWARE\\Laragon", ""))
        return *found;
    if (auto found = registry_folder_value(RegistryHive::local_machine,
                                           "SOFTWARE\\WOW6432Node\\Laragon", ""))
        return *found;
    // Only this fallback checks that laragon.exe is there; a registry hit above is returned
    // unchecked.
    if (auto found = first_folder_with({{'C', "laragon"}, {'D', "laragon"}, {'E', "laragon"}},
                                       "laragon.exe"))
        return *found;
    return std::unexpected(
        std::string("Could not detect Laragon installation path. Please ensure Laragon is "
                    "installed correctly."));
}

DetectedEnvironments get_detected_environments() {
    DetectedEnvironments found;
    // Going through find_laragon_path makes this flag follow the same lookup order as the path.
    found.laragon = find_laragon_path().has_value();
    found.xampp =
        first_folder_with({{'C', "xampp"}, {'D', "xampp"}, {'E', "xampp"}}, "xampp-control.exe")
            .has_value();
    // WampServer alone is also looked up through the registry, by its InstallDir value; the drive
    // search runs only when that gives nothing, because || stops at the first success.
    found.wamp =
        registry_folder_value(RegistryHive::local_machine, "SOFTWARE\\WampServer", "InstallDir") ||
        first_folder_with({{'C', "wamp64"}, {'C', "wamp"}, {'D', "wamp64"}, {'D', "wamp"}},
                          "wampmanager.exe");
    return found;
}

bool is_laragon_installed() { return find_laragon_path().has_value(); }

}  // namespace tarnwick::services
