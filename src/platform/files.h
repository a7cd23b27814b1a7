#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::platform {

// Creates `path` and every missing folder above it, each new one readable by the current user
// alone (0700 here, whatever the umask). Folders that already exist are left as they are. The
// error is the system's text.
[[nodiscard]] std::expected<void, std::string> create_private_folders(
    const std::filesystem::path& path);

// Makes sure a file that will hold the user's data is the user's alone before anything is
// written into it: a missing file is created empty with owner-only access; an existing regular
// file of the user's loses any access of others. The answer tells whether the file was created
// here. The error is the system's text; a link at the last component is refused.
[[nodiscard]] std::expected<bool, std::string> prepare_private_file(
    const std::filesystem::path& path);

// Gives `from` the name `to`, replacing a file there in one step. The error is the system's text.
[[nodiscard]] std::expected<void, std::string> rename_over(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);

// What tells one state of a file from another: which file it is, its size and when it was last
// written. Two equal versions are, as far as the system can tell, the same content.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileVersion&) const = default;
};
// The version of the file `path` names, links followed; nothing when it cannot be examined.
[[nodiscard]] std::optional<FileVersion> file_version(const std::filesystem::path& path);

// A regular file of the current user's, the path's last component no link.
[[nodiscard]] bool is_own_regular_file(const std::filesystem::path& path);

// Removes a file; a file that is already gone is no failure.
void remove_file_quietly(const std::filesystem::path& path);

// Files that must not outlive the process (a password in a client option file): listed from
// their creation until their owner removes them, and removed by remove_transient_files on the
// program's way out, whichever way it leaves while code still runs.
void remember_transient_file(const std::filesystem::path& path);
void forget_transient_file(const std::filesystem::path& path);
void remove_transient_files();

}  // namespace tarnwick::platform
