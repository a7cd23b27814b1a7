/*
 * Searches every drive letter for a local database server's data folder, first through an
 * installation's usr\laragon.ini settings, then through a fixed list of install locations. A
 * folder counts only when a "mysql" folder sits inside it. The settings reader tracks which ini
 * section each line belongs to, and data_folder resolves the DataDir value against the install
 * root and drive. Version-named folders are tried from the full name down to shorter forms. Each
 * lookup returns nothing rather than failing, so the search simply moves on.
 */
#include "services/database/data_path.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/drives.h"
#include "services/stack_files.h"
#include "text/ascii.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;

// Each entry is relative to a drive's root and tried in this order, so an earlier entry that
// qualifies wins over later ones.
constexpr std::array<std::string_view, 18> FIXED_CANDIDATES = {
    "xampp\\mysql\\data",      "laragon\\bin\\mysql",    "laragon\\bin\\mariadb",
    "laragon\\data\\mysql",    "laragon\\data\\mariadb", "laragon\\data",
    "laragon6\\bin\\mysql",    "laragon6\\bin\\mariadb", "laragon6\\data\\mysql",
    "laragon6\\data\\mariadb", "wamp64\\bin\\mysql",     "wamp\\bin\\mysql",
    "wamp64\\bin\\mariadb",    "wamp\\bin\\mariadb",     "mysql\\data",
    "ProgramData\\MySQL",      "Program Files\\MySQL",   "Program Files (x86)\\MySQL",
};

// A data folder: present, with the server's own "mysql" database inside.
bool qualifies(const fs::path& folder) {
    return is_present(folder) && is_present(folder / "mysql");
}

struct LaragonSettings {
    std::optional<std::string> version;
    std::optional<std::string> data_dir;
};

// Section headers are compared case-insensitively. Version= counts only under [mysql], DataDir=
// under [mysql] or [preferences], and any other header ends both. A later matching line overrides
// an earlier one.
LaragonSettings read_laragon_settings(const std::string& text) {
    LaragonSettings settings;
    bool in_mysql = false;
    bool in_preferences = false;
    for (const auto& line : trimmed_lines(text)) {
        auto header = text::ascii_lower(line);
        if (header == "[mysql]") {
            in_mysql = true;
            in_preferences = false;
        } else if (header == "[preferences]") {
            in_mysql = false;
            in_preferences = true;
        } else if (line.starts_with('[') && line.ends_with(']')) {
            in_mysql = in_preferences = false;
        } else if (in_mysql && line.find("Version=") != std::string::npos) {
            settings.version = ini_value(line);
        } else if ((in_mysql || in_preferences) && line.find("DataDir=") != std::string::npos) {
            settings.data_dir = ini_value(line);
        }
    }
    return settings;
}

// The data folder a settings value names, relative values below the Laragon folder `root` of
// drive `letter`. Nothing when it names no place this system has.
std::optional<fs::path> data_folder(const fs::path& root, char letter,
                                    const std::optional<std::string>& value) {
    // With no DataDir setting, the root's own data folder is used.
    if (!value) return root / "data";
    const std::string& text = *value;
    // A value starting with '.' is taken relative to root, with the dot dropped before joining.
    if (text.starts_with('.'))
        return platform::joined_windows_path(root, std::string_view(text).substr(1));
    bool has_colon = text.find(':') != std::string::npos;
    bool from_top = text.starts_with('\\') || text.starts_with('/');
    if (!has_colon && !from_top) return platform::joined_windows_path(root, text);
    // A colon means a drive form such as D:\db, resolved by drive_form_path.
    if (has_colon) return platform::drive_form_path(text);
    // "\db" is on the current drive, taken as Laragon's own; "\\server\share" is nowhere here.
    if (text.size() > 1 && (text[1] == '\\' || text[1] == '/')) return std::nullopt;
    return platform::drive_path(letter, text);
}

// The folder named "{name}-{...}" from a version "mysql-8.0.30-winx64": mysql-8.0, then mysql-8.
std::vector<std::string> shorter_version_folders(const std::string& version) {
    // "mariadb-10.6.12" gives "mariadb-10.6" then "mariadb-10". A release without a dot, as in
    // "mysql-8", gives only "mysql-8", and a value with no dash gives nothing.
    auto dash = version.find('-');
    if (dash == std::string::npos) return {};
    std::string name = version.substr(0, dash);
    auto next_dash = version.find('-', dash + 1);
    std::string release = version.substr(
        dash + 1, next_dash == std::string::npos ? std::string::npos : next_dash - dash - 1);
    std::vector<std::string> folders;
    auto dot = release.find('.');
    std::string first = release.substr(0, dot);
    if (dot != std::string::npos) {
        auto second_dot = release.find('.', dot + 1);
        std::string second = release.substr(
            dot + 1, second_dot == std::string::npos ? std::string::npos : second_dot - dot - 1);
        folders.push_back(name + "-" + first + "." + second);
    }
    folders.push_back(name + "-" + first);
    return folders;
}

std::optional<fs::path> laragon_data_folder(char letter) {
    auto root = platform::drive_path(letter, "laragon");
    // The executable must be present in the root, so a folder merely named laragon is not read.
    if (!root || !is_present(*root / "laragon.exe")) return std::nullopt;
    auto text = read_text_file(*root / "usr" / "laragon.ini");
    if (!text) return std::nullopt;
    auto settings = read_laragon_settings(*text);
    auto data = data_folder(*root, letter, settings.data_dir);
    if (!data) return std::nullopt;
    // Tried in order: the full version name below data, then its shorter forms, then data\mysql.
    if (settings.version) {
        if (auto whole = platform::joined_windows_path(*data, *settings.version); qualifies(whole))
            return whole;
        for (const auto& folder : shorter_version_folders(*settings.version)) {
            if (qualifies(*data / folder)) return *data / folder;
        }
    }
    if (qualifies(*data / "mysql")) return *data / "mysql";
    // When data\mysql exists but holds no "mysql" of its own, data itself is the data folder, and
    // that "mysql" is the server's own database.
    if (is_present(*data / "mysql")) return data;
    return std::nullopt;
}

std::optional<fs::path> fixed_data_folder(char letter) {
    for (auto candidate : FIXED_CANDIDATES) {
        auto folder = platform::drive_path(letter, candidate);
        // When drive_path fails, the letter is unusable, so the rest of the list is skipped for
        // this drive.
        if (!folder) return std::nullopt;
        if (!is_present(*folder)) continue;
        // A candidate holding "mysql" directly is itself a data folder. Otherwise each subfolder,
        // such as a version folder, is checked for "mysql", then for a qualifying data or Data
        // folder.
        if (is_present(*folder / "mysql")) return folder;
        for (const auto& entry : folder_entries(*folder)) {
            if (!is_folder(entry)) continue;
            if (is_present(entry / "mysql")) return entry;
            // Lower case first, as the MySQL installer's "Data" matches it on Windows.
            for (const char* name : {"data", "Data"}) {
                if (qualifies(entry / name)) return entry / name;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> detect_xampp_data_path() {
    // Every drive is searched by its settings file before any fixed location, so a configured
    // installation on a later drive beats a fixed folder on an earlier one.
    for (char letter : platform::DRIVE_LETTERS) {
        if (auto found = laragon_data_folder(letter)) return path_text(*found);
    }
    for (char letter : platform::DRIVE_LETTERS) {
        if (auto found = fixed_data_folder(letter)) return path_text(*found);
    }
    return std::nullopt;
}

}  // namespace tarnwick::services
