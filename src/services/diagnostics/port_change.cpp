/*
 * Rewrites a local server's port in its configuration file. find_config_file walks the drive
 * letters and, on each drive, first tries the Laragon files whose version laragon.ini names, then
 * the fixed base folders together with their version folders; the first file that exists wins.
 * fix_port_conflict opens that file once, finds every whole-number occurrence of the old port,
 * splices in the new digits and writes the whole text back through the same handle. The checks run
 * in order: zero ports, no file, unreadable file, old port absent, then equal ports.
 */
#include "services/diagnostics/port_change.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/drives.h"
#include "platform/system_error.h"
#include "platform/user_file.h"
#include "services/stack_files.h"
#include "text/ascii.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;

using platform::joined_windows_path;

// The server's version from laragon.ini: the first line holding "Version=" in the section
// `header`, its value after the first "=" up to the next one, trimmed.
std::optional<std::string> laragon_version(const std::string& text, std::string_view header) {
    bool inside = false;
    for (const auto& line : trimmed_lines(text)) {
        // The header is passed in lower case ("[mysql]"), so the section line matches in any case;
        // "Version=" itself is matched case-sensitively and anywhere in the line.
        if (text::ascii_lower(line) == header) {
            inside = true;
        } else if (line.starts_with('[') && line.ends_with(']')) {
            inside = false;
        } else if (inside && line.find("Version=") != std::string::npos) {
            return ini_value(line);
        }
    }
    return std::nullopt;
}

// The files a Laragon installation names through its settings file, in order.
std::vector<fs::path> laragon_candidates(const fs::path& root, const std::string& service_type) {
    if (!is_present(root)) return {};
    auto text = read_text_file(root / "usr" / "laragon.ini");
    if (!text) return {};
    // Only "mysql" reads the [mysql] section; every other type reads [apache], but a type that is
    // neither still ends with no files below.
    auto version = laragon_version(*text, service_type == "mysql" ? "[mysql]" : "[apache]");
    if (!version) return {};
    if (service_type == "mysql") {
        std::vector<fs::path> files;
        for (const char* server : {"mysql", "mariadb"}) {
            // The same version text is tried under both mysql and mariadb, mysql first, each with
            // my.ini at the folder's top and in its bin folder.
            auto folder = joined_windows_path(root / "bin" / server, *version);
            files.push_back(folder / "my.ini");
            files.push_back(folder / "bin" / "my.ini");
        }
        return files;
    }
    if (service_type == "apache")
        return {joined_windows_path(root / "bin" / "apache", *version) / "conf" / "httpd.conf"};
    return {};
}

// The files of one installation folder, in order. Only Laragon and WampServer keep one folder
// per server version, so only their folders are listed.
std::vector<fs::path> base_candidates(const fs::path& base, bool versioned,
                                      const std::string& service_type) {
    std::vector<fs::path> files;
    // A base that does not exist gives no candidates, so find_config_file moves on without testing
    // its files.
    if (!is_present(base)) return files;
    if (service_type == "mysql") {
        files = {base / "mysql" / "bin" / "my.ini", base / "mysql" / "my.ini",
                 base / "mysql" / "bin" / "my.cnf"};
        if (versioned) {
            for (const char* server : {"mysql", "mariadb"}) {
                // Each entry below the server folder is taken as a version folder, in the order
                // folder_entries gives them, after the three fixed files.
                for (const auto& entry : folder_entries(base / server)) {
                    files.push_back(entry / "my.ini");
                    files.push_back(entry / "bin" / "my.ini");
                }
            }
        }
    } else if (service_type == "apache") {
        files = {base / "apache" / "conf" / "httpd.conf"};
        if (versioned) {
            for (const auto& entry : folder_entries(base / "apache"))
                files.push_back(entry / "conf" / "httpd.conf");
        }
    }
    return files;
}

std::optional<fs::path> find_config_file(const std::string& service_type) {
    // Below the drive's root: the drive's own folder name must not count.
    constexpr std::array<std::string_view, 4> BASES = {"xampp", "laragon\\bin", "wamp64\\bin",
                                                       "wamp\\bin"};
    // Drives form the outer loop, so a file on an earlier drive letter wins over any file on a
    // later one, whatever the stack.
    for (char letter : platform::DRIVE_LETTERS) {
        auto root = platform::drive_root(letter);
        if (!root) continue;
        // On each drive, the files laragon.ini names come before the search of laragon\bin below.
        for (const auto& file : laragon_candidates(*root / "laragon", service_type)) {
            if (is_present(file)) return file;
        }
        for (auto base : BASES) {
            // Only Laragon and WampServer bases get their version folders searched; "xampp" is
            // searched only through its fixed files.
            bool versioned = base.find("laragon") != std::string_view::npos ||
                             base.find("wamp") != std::string_view::npos;
            for (const auto& file :
                 base_candidates(joined_windows_path(*root, base), versioned, service_type)) {
                if (is_present(file)) return file;
            }
        }
    }
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every occurrence of `old_digits` that stands as a whole number (no digit on either side).
std::vector<std::size_t> whole_number_places(const std::string& text,
                                             const std::string& old_digits) {
    std::vector<std::size_t> places;
    // Searching again from at + 1 also finds overlapping matches, but no two whole-number places
    // can overlap, since a whole number has no digit beside it; the splice in fix_port_conflict
    // relies on that.
    for (auto at = text.find(old_digits); at != std::string::npos;
         at = text.find(old_digits, at + 1)) {
        // Only digits count as neighbours: with old_digits "3306", "port=3306" and
        // "localhost:3306" match, while "33060" does not.
        bool digit_before = at > 0 && is_digit(text[at - 1]);
        bool digit_after =
            at + old_digits.size() < text.size() && is_digit(text[at + old_digits.size()]);
        if (!digit_before && !digit_after) places.push_back(at);
    }
    return places;
}

}  // namespace

std::expected<std::string, std::string> fix_port_conflict(const std::string& service_type,
                                                          std::uint16_t old_port,
                                                          std::uint16_t new_port) {
    // An emptied field on the page sends 0, which would write "Listen 0".
    if (old_port == 0 || new_port == 0)
        return std::unexpected(std::string("Port 0 cannot be used; choose a port from 1 to 65535"));
    auto file = find_config_file(service_type);
    if (!file)
        return std::unexpected(
            fmt::format("Could not find configuration file for {}.", service_type));
    // The path as shown to the user, used in every message that follows.
    auto shown = path_text(*file);

    // Opened once, and only through this user's own links: the file that was checked is the
    // file that is read and replaced.
    auto config = platform::UserFile::open(*file);
    if (!config)
        return std::unexpected(fmt::format("Failed to read config file: {}",
                                           platform::system_error_text(config.error())));
    // Read from the handle opened above, not from the path, so the text is that of the file that
    // will be replaced.
    auto text = read_text(config->handle());
    if (!text) return std::unexpected(fmt::format("Failed to read config file: {}", text.error()));
    auto old_digits = std::to_string(old_port);
    auto new_digits = std::to_string(new_port);
    // The places come back in ascending order, which the splice below needs.
    auto places = whole_number_places(*text, old_digits);
    if (places.empty())
        return std::unexpected(fmt::format("Could not find port {} in {}", old_port, shown));
    // Tested after the search, so a port missing from the file is reported as not found even when
    // both ports are equal.
    if (old_port == new_port)
        return std::unexpected(fmt::format("Port {} is already set in {}", old_port, shown));

    std::string changed;
    std::size_t copied = 0;
    // Positions refer to the original text, so a longer or shorter port keeps them valid; with old
    // 80 and new 8080, "Listen 80" becomes "Listen 8080".
    for (auto at : places) {
        changed.append(*text, copied, at - copied);
        changed += new_digits;
        copied = at + old_digits.size();
    }
    // Appends everything after the last match, or the text after the only one.
    changed.append(*text, copied);
    // The new text goes through the same handle, as one whole replacement.
    if (auto written = config->replace(changed); !written)
        return std::unexpected(fmt::format("Failed to write updated config: {}",
                                           platform::system_error_text(written.error())));
    return fmt::format("Successfully updated {} port to {} in {}", service_type, new_port, shown);
}

}  // namespace tarnwick::services
