#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace tarnwick::platform {

// Creates `path` and every missing folder above it, each new one readable by the current user
// alone (0700 here, whatever the umask). Folders that already exist are left as they are. The
// error is the system's text.
[[nodiscard]] std::expected<void, std::string> create_private_folders(
    const std::filesystem::path& path);

// Makes sure a file that will hold the user's data is the user's alone before anything is
// written into it: a missing file is created empty with owner-only access; an existing regular
// file of the user's loses any access of others. The answer tells whether the file was created
// here. The error is the system's text; a link at the last component is refused. An existing
// file that nothing can change (immutable, on a read-only mount) is left as it is.
[[nodiscard]] std::expected<bool, std::string> prepare_private_file(
    const std::filesystem::path& path);

// Creates a new folder readable by the current user alone (0700 here): `prefix`, a path whose
// last component the folder's name starts with, followed by six characters that make the name
// unique. The answer is the new folder's path; the error is the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_unique_private_folder(
    const std::filesystem::path& prefix);

// Whether `path` names anything at all, links followed: false for a dangling link.
[[nodiscard]] bool exists(const std::filesystem::path& path);

// Whether `path` names a folder, links followed.
[[nodiscard]] bool is_folder(const std::filesystem::path& path);

// Whether `path` itself, not a link to it, is a folder the current user owns.
[[nodiscard]] bool is_own_folder(const std::filesystem::path& path);

// Whether `path` itself, not a link to it, is a folder of the current user's that only the owner
// may enter: owned by the user, mode 0700 exactly.
[[nodiscard]] bool is_private_folder(const std::filesystem::path& path);

// Copies the regular file `from` (no link) to `to`, created new (never through a link), readable
// by the current user alone: a reflink where the file system shares blocks between files, else a
// copy of the file's data that leaves its holes as holes. The error is the system's text; a
// partly written `to` is removed.
[[nodiscard]] std::expected<void, std::string> clone_file(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

// Whether the current user may create files in the folder `folder` (a store's journal goes
// there): nothing when it may, else the system's reason (a read-only folder, mount or flag).
[[nodiscard]] std::optional<std::string> cannot_write_in(const std::filesystem::path& folder);

// The size in bytes of the file `path` names, links followed. The error is the system's text.
[[nodiscard]] std::expected<std::uint64_t, std::string> file_size(
    const std::filesystem::path& path);

// The names in `folder`, without "." and "..", in the order the system lists them; nothing when
// the folder cannot be read.
[[nodiscard]] std::vector<std::filesystem::path> folder_names(const std::filesystem::path& folder);

// Removes the file `path` names, a link itself and not what it points to. A folder, empty or not,
// is never removed: that fails. The error is the system's text, also for a file already gone.
[[nodiscard]] std::expected<void, std::string> remove_file(const std::filesystem::path& path);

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
// program's way out, whichever way it leaves while code still runs. Once that removal has run,
// nothing is listed any more and the answer is false: a file made then would outlive the process,
// so its maker removes it and writes nothing secret into it.
bool remember_transient_file(const std::filesystem::path& path);
// Creates a new file as FileHandle::create_unique does and lists it in the same step, so that no
// moment passes in which the way out could miss it. Once the removal has run, no file is made and
// the error is ECANCELED.
[[nodiscard]] std::expected<FileHandle, int> create_transient_file(
    std::filesystem::path& name_template, unsigned mode, std::size_t suffix_length = 0);
void forget_transient_file(const std::filesystem::path& path);
void remove_transient_files();

}  // namespace tarnwick::platform
