/*
 * Maps Windows drive letters C to Z onto Linux folders. When TARNWICK_DRIVES is set, its
 * ';'-separated entries such as "D=/data" decide. Otherwise a letter maps to /mnt/<lowercase
 * letter> if that folder exists, and C falls back to "/". The variable is parsed once for each
 * distinct value, under a mutex, and each caller gets a copy of the table. Windows paths are split
 * on either kind of slash and joined below the drive's root.
 */
#include "platform/drives.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "text/ascii.h"

namespace tarnwick::platform {

namespace {

// Indexed by letter minus 'A', so slots 0 and 1 (A and B) always stay empty.
struct DriveTable {
    std::array<std::optional<std::filesystem::path>, 26> roots;
};

DriveTable parse_drives(const std::string& value) {
    DriveTable table;
    for (auto piece : text::split(value, ';')) {
        if (piece.empty()) continue;
        std::string entry(piece);
        // "D=/data" passes this check and fills slot 3 with "/data"; a lowercase letter or a
        // relative folder fails it.
        bool good = entry.size() >= 3 && entry[0] >= 'C' && entry[0] <= 'Z' && entry[1] == '=' &&
                    entry[2] == '/';
        if (!good) {
            std::fprintf(stderr,
                         "TARNWICK_DRIVES: \"%s\" is not a letter C to Z, \"=\" and an absolute "
                         "folder; ignored\n",
                         entry.c_str());
            continue;
        }
        auto& slot = table.roots[static_cast<std::size_t>(entry[0] - 'A')];
        // When a letter appears twice, the first entry is kept and each later one is reported and
        // skipped.
        if (slot) {
            std::fprintf(stderr, "TARNWICK_DRIVES: the drive in \"%s\" was given before; ignored\n",
                         entry.c_str());
            continue;
        }
        slot = std::filesystem::path(entry.substr(2));
    }
    return table;
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The table for the variable's current value. It is parsed again only when the value changes,
// so its complaints come once per value, not once per probe.
DriveTable drives_of(const char* value) {
    // These statics are shared by all threads. The table is returned by value, so no caller keeps
    // a reference into it after the lock is released.
    static std::mutex mutex;
    static std::optional<std::string> parsed_value;
    static DriveTable parsed;
    std::lock_guard lock(mutex);
    if (parsed_value != value) {
        parsed = parse_drives(value);
        parsed_value = value;
    }
    return parsed;
}

}  // namespace

// "\\Users\\x/y" joins as base/Users/x/y. Empty pieces, from leading, trailing or doubled
// separators, are skipped, and every other piece is appended as it stands.
std::filesystem::path joined_windows_path(std::filesystem::path base, std::string_view below) {
    std::size_t start = 0;
    // The <= makes the loop handle the piece after the last separator, which ends at the end of
    // the text.
    while (start <= below.size()) {
        auto end = below.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = below.size();
        if (end > start) base /= std::string(below.substr(start, end - start));
        start = end + 1;
    }
    return base;
}

std::optional<std::filesystem::path> drive_root(char letter) {
    if (letter < 'C' || letter > 'Z') return std::nullopt;
    // Once the variable is set, its table alone decides: a letter it leaves out has no root, even
    // if a folder for it exists under /mnt.
    if (const char* value = std::getenv("TARNWICK_DRIVES"))
        return drives_of(value).roots[static_cast<std::size_t>(letter - 'A')];
    // As WSL mounts the drives.
    std::filesystem::path mount = fmt::format("/mnt/{}", static_cast<char>(letter + 32));
    if (is_folder(mount)) return mount;
    if (letter == 'C') return std::filesystem::path("/");
    return std::nullopt;
}

std::optional<std::filesystem::path> drive_path(char letter, std::string_view below_root) {
    auto root = drive_root(letter);
    if (!root) return std::nullopt;
    return joined_windows_path(*root, below_root);
}

std::optional<std::filesystem::path> drive_form_path(std::string_view windows_path) {
    // Only the "X:" form is accepted; "d:\\x" reaches drive_path as 'D' with "\\x".
    if (windows_path.size() < 2 || windows_path[1] != ':') return std::nullopt;
    char letter = windows_path[0];
    if (letter >= 'c' && letter <= 'z') letter = static_cast<char>(letter - 32);
    return drive_path(letter, windows_path.substr(2));
}

}  // namespace tarnwick::platform
