#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace tarnwick::services {

// The file-system probes of the local-stack searches. None of them fails: whatever cannot be
// looked at counts as absent, so a search goes on.

// True when the system can give the metadata of `path` (a file or a folder, links followed).
[[nodiscard]] bool is_present(const std::filesystem::path& path);

// True when `path` is a folder (links followed).
[[nodiscard]] bool is_folder(const std::filesystem::path& path);

// The entries of a folder in name order ignoring ASCII case (ties by bytes), as NTFS lists them;
// empty when the folder cannot be listed. Entries that cannot be read are left out.
[[nodiscard]] std::vector<std::filesystem::path> folder_entries(
    const std::filesystem::path& folder);

// The most of a server's configuration or settings file (my.ini, httpd.conf, laragon.ini) that is
// read: such files are a few kilobytes, and a link to a device or a huge file must not fill memory.
inline constexpr std::size_t CONFIG_FILE_LIMIT = 16 * 1024 * 1024;

// The whole of an open configuration file as UTF-8 text, or the system's error text: for anything
// but a regular file and for one over CONFIG_FILE_LIMIT before any byte is read, and "stream did
// not contain valid UTF-8" for bytes that are not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> read_text(platform::FileHandle& file);

// The same for the file at `path`, links followed.
[[nodiscard]] std::expected<std::string, std::string> read_text_file(
    const std::filesystem::path& path);

// A path as text for an answer, any part that is not valid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The lines of a settings file (laragon.ini), split at line feeds, each trimmed (text::trim). A
// leading byte-order mark, as Notepad writes it, is dropped so that it cannot hide the first
// header.
[[nodiscard]] std::vector<std::string> trimmed_lines(std::string_view text);

// The value of a settings line: after its first "=" up to the next "=" or the end, trimmed.
[[nodiscard]] std::string ini_value(std::string_view line);

}  // namespace tarnwick::services
