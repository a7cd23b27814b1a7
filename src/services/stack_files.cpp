/*
 * Thin file-system probes and text helpers for the local-stack searches. Presence and folder
 * checks pass straight to the platform layer, and folder listings come back sorted in a
 * case-folded name order. Configuration files are read through an open handle capped at
 * CONFIG_FILE_LIMIT and are accepted only when their bytes come through UTF-8 decoding unchanged.
 * trimmed_lines and ini_value then split such text into trimmed lines and pull the value out of a
 * key=value line.
 */
#include "services/stack_files.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/system_error.h"
#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

namespace {

// This is a strict weak order for std::sort. It compares ASCII-lowercased bytes as unsigned
// values, so bytes above 0x7F sort after all ASCII. Only when neither folded string comes before
// the other does it fall back to a plain byte compare, so "Apache" sorts before "apache" and names
// that differ only in case keep a fixed order.
bool before_ignoring_case(const std::string& a, const std::string& b) {
    auto folded_less = [](char x, char y) {
        return static_cast<unsigned char>(text::ascii_lower(x)) <
               static_cast<unsigned char>(text::ascii_lower(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less))
        return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less))
        return false;
    return a < b;
}

}  // namespace

bool is_present(const std::filesystem::path& path) { return platform::exists(path); }

bool is_folder(const std::filesystem::path& path) { return platform::is_folder(path); }

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Names become std::string first so the comparator works on plain chars of the native name.
    for (const auto& name : platform::folder_names(folder)) names.push_back(name.string());
    std::sort(names.begin(), names.end(), before_ignoring_case);
    std::vector<std::filesystem::path> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(folder / name);
    return paths;
}

std::expected<std::string, std::string> read_text(platform::FileHandle& file) {
    auto bytes = file.read_whole(CONFIG_FILE_LIMIT);
    if (!bytes) return std::unexpected(platform::system_error_text(bytes.error()));
    // Decoding with replacement and comparing the result with the input is the UTF-8 check: any
    // invalid sequence, such as a lone 0xFF byte, comes back as U+FFFD and makes the texts differ.
    if (text::decode_output(*bytes) != *bytes)
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto file = platform::FileHandle::open_for_reading(path);
    if (!file) return std::unexpected(platform::system_error_text(file.error()));
    return read_text(*file);
}

std::string path_text(const std::filesystem::path& path) {
    return text::decode_output(path.native());
}

std::vector<std::string> trimmed_lines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start = end + 1 steps past the line feed. A final line feed adds no empty line because the
    // loop stops once start reaches the size, so "a\nb\n" gives two lines and an empty text gives
    // none.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text::trim(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

std::string ini_value(std::string_view line) {
    auto start = line.find('=');
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start + 1);
    // The value stops at a second '=' if there is one, so "port = 3306 = x" gives "3306". A line
    // without '=' gives an empty string, as does "key=".
    return std::string(text::trim(line.substr(0, line.find('='))));
}

}  // namespace tarnwick::services
