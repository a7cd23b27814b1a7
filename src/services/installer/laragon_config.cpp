/*
 * Finishes a Laragon installation by rewriting the php_version line of its usr/laragon.ini to the
 * name of the PHP folder and appending the PHP and MySQL client folders to the user's registry
 * "Path". Every path is built with join_install_path. Both public steps return failure text
 * instead of throwing, and neither writes anything when its first read fails.
 */
#include "services/installer/laragon_config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/file_replace.h"
#include "platform/installer_launch.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "services/stack_files.h"
#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Text counts as valid only when decode_output gives back exactly the same bytes.
bool valid_utf8(std::string_view text) {
    std::string bytes(text);
    return text::decode_output(bytes) == bytes;
}

// The "bin" folder of the first version folder under "bin/mysql", in name order ignoring case.
std::optional<std::string> mysql_client_folder(const std::string& laragon_folder) {
    std::string mysql = join_install_path(laragon_folder, "bin/mysql");
    if (!is_present(mysql)) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : folder_entries(mysql)) names.push_back(entry.filename().string());
    for (const auto& name : names) {
        std::string version = join_install_path(mysql, name);
        std::error_code ignored;
        auto status = fs::symlink_status(version, ignored);
        // symlink_status does not follow links, so a link to a folder is skipped, as is any entry
        // whose status cannot be read.
        if (ignored || !fs::is_directory(status)) continue;
        std::string bin = join_install_path(version, "bin");
        // The first version folder with a "bin" inside wins, in the order folder_entries lists
        // them.
        if (fs::exists(fs::symlink_status(bin, ignored))) return bin;
    }
    return std::nullopt;
}

}  // namespace

std::string join_install_path(std::string_view folder, std::string_view below) {
    std::string joined(folder);
    // The separator is added only when one is missing: "C:/laragon/" joined with "usr" gives
    // "C:/laragon/usr".
    if (joined.empty() || !is_separator(joined.back())) joined += platform::path_separator();
    joined += below;
    return joined;
}

std::string php_version_text(std::string_view php_folder) {
    std::size_t end = php_folder.size();
    while (end > 0 && is_separator(php_folder[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(php_folder[start - 1])) --start;
    std::string_view last = php_folder.substr(start, end - start);
    // A path that is empty or made only of separators, like "/", falls back to "php-8.3".
    if (last.empty() || !valid_utf8(last)) return "php-8.3";
    return std::string(last);
}

std::string rewrite_php_version_line(std::string_view line, std::string_view version) {
    // The match is made after trimming, and the returned line loses its indent: "
    // php_version=8.1" becomes "php_version=php-8.3". A line written as "php_version = 8.1" does
    // not match.
    if (text::trim(line).starts_with("php_version=")) return "php_version=" + std::string(version);
    return std::string(line);
}

std::expected<void, std::string> set_laragon_php_version(const std::string& laragon_folder,
                                                         const std::string& php_folder) {
    fs::path file = join_install_path(laragon_folder, "usr/laragon.ini");
    std::error_code error;
    auto status = fs::status(file, error);
    // The missing-file result also applies when the status cannot be read, because exists is false
    // in that case.
    if (!fs::exists(status)) return {};
    auto read = read_text_file(file);
    if (!read) return std::unexpected(read.error());
    const std::string& text = *read;

    std::string version = php_version_text(php_folder);
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        std::size_t line_end = end == std::string::npos ? text.size() : end;
        // A CR is stripped only before an LF, and lines are rejoined with LF alone. So "a\r\nb\n"
        // is written back as "a\nb", losing the final newline.
        if (end != std::string::npos && line_end > start && text[line_end - 1] == '\r') --line_end;
        if (!first) out += '\n';
        out += rewrite_php_version_line(std::string_view(text).substr(start, line_end - start),
                                        version);
        first = false;
        start = next;
    }
    // The new file keeps the old file's permission bits.
    auto mode = static_cast<unsigned>(status.permissions()) & 07777;
    auto replaced = platform::replace_file(file, out, mode);
    if (replaced) return {};
    // Falling back to writing in place is allowed only when replace_file reports that it created
    // nothing.
    if (!replaced.error().nothing_created)
        return std::unexpected(platform::system_error_text(replaced.error().error));
    // Nothing can be created beside it: write the file in place.
    std::ofstream in_place(file, std::ios::binary | std::ios::trunc);
    if (!in_place) return std::unexpected(platform::last_system_error_text());
    in_place << out;
    in_place.close();
    if (!in_place) return std::unexpected(platform::last_system_error_text());
    return {};
}

std::expected<void, std::string> add_install_folders_to_path(const std::string& laragon_folder,
                                                             const std::string& php_folder) {
    std::vector<std::string> folders = {php_folder};
    if (auto mysql = mysql_client_folder(laragon_folder)) folders.push_back(*mysql);

    auto key = platform::RegistryKey::open(platform::RegistryHive::current_user, "Environment",
                                           platform::RegistryAccess::full);
    if (!key) return std::unexpected(key.error());
    auto stored = key->value("Path");
    const std::string unreadable =
        "Could not read the user's Path value as text; it was left unchanged";
    // A value that cannot be read is an error, while an absent value (an empty inner optional)
    // starts an empty list stored as an expandable string.
    if (!stored) return std::unexpected(unreadable);
    // Only the two string types are text here: anything else would be lost by the rewrite.
    auto type = platform::RegistryType::expand_string;
    std::string text;
    if (*stored) {
        type = (*stored)->type;
        if (type != platform::RegistryType::string && type != platform::RegistryType::expand_string)
            return std::unexpected(unreadable);
        text = (*stored)->text;
        while (!text.empty() && text.back() == '\0') text.pop_back();
    }

    std::vector<std::string> pieces;
    for (auto piece : text::split(text, ';')) pieces.emplace_back(piece);
    for (const auto& folder : folders) {
        std::string piece = valid_utf8(folder) ? folder : std::string();
        // Only exact text counts as a duplicate, so a different case or a trailing slash adds the
        // folder again. A folder that is not valid UTF-8 is skipped.
        if (piece.empty() || std::find(pieces.begin(), pieces.end(), piece) != pieces.end())
            continue;
        pieces.push_back(piece);
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? ";" : "") + pieces[i];
    // The original string type is kept, so an expandable Path keeps expanding its %VAR% parts.
    auto value = type == platform::RegistryType::string
                     ? platform::RegistryValue::sz(joined)
                     : platform::RegistryValue::expand_sz(joined);
    if (auto written = key->set_value("Path", value); !written)
        return std::unexpected(written.error());
    // The change is announced only after the value has been written successfully.
    platform::announce_environment_change();
    return {};
}

}  // namespace tarnwick::services
