#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system_error.h"

namespace tarnwick::platform {

std::expected<void, std::string> create_private_folders(const std::filesystem::path& path) {
    // The missing folders, innermost last.
    std::vector<std::filesystem::path> missing;
    for (auto folder = path; !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::unexpected(system_error_text(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return std::unexpected(last_system_error_text());
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;  // made by someone else meanwhile: theirs to keep
            return std::unexpected(last_system_error_text());
        }
        // The umask may have taken the owner's bits too.
        if (::chmod(it->c_str(), 0700) != 0) return std::unexpected(last_system_error_text());
    }
    return {};
}

std::expected<bool, std::string> prepare_private_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool created = fd >= 0;
    if (!created) {
        if (errno != EEXIST) return std::unexpected(last_system_error_text());
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_system_error_text());
    }
    struct stat info {};
    int result = ::fstat(fd, &info);
    if (result == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (created || (info.st_mode & 077) != 0))
        result = ::fchmod(fd, static_cast<mode_t>((info.st_mode & 0700) | 0600));
    int error = errno;
    ::close(fd);
    // An own file whose mode cannot change (immutable, or on a read-only mount) takes no write
    // either: nothing new can land in it, and it is left as it is for reading.
    if (result != 0 && !created && (error == EPERM || error == EROFS)) return false;
    if (result != 0) return std::unexpected(system_error_text(error));
    return created;
}

std::expected<std::filesystem::path, std::string> create_unique_private_folder(
    const std::filesystem::path& prefix) {
    std::string name = prefix.native() + "XXXXXX";
    // mkdtemp makes the folder 0700 whatever the umask.
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(last_system_error_text());
    return std::filesystem::path(std::move(name));
}

bool exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_own_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

bool is_private_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

namespace {

// Copies the bytes [from, to) of `in` to the same place in `out`: in the kernel where it can,
// else through a buffer of ours. False with errno set on failure.
bool copy_range(int in, int out, off_t from, off_t to) {
    bool in_kernel = true;
    std::vector<char> buffer;
    while (from < to) {
        auto want = static_cast<std::size_t>(to - from);
        if (in_kernel) {
            loff_t in_at = from, out_at = from;
            ssize_t copied = ::copy_file_range(in, &in_at, out, &out_at, want, 0);
            if (copied > 0) {
                from += copied;
                continue;
            }
            if (copied == 0) return errno = EIO, false;  // the file shrank under us
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            in_kernel = false;
            buffer.resize(1 << 20);
        }
        ssize_t got = ::pread(in, buffer.data(), std::min(want, buffer.size()), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0 ? (errno = EIO, false) : false;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done),
                                   from + done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            done += put;
        }
        from += got;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> clone_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return std::unexpected(last_system_error_text());
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(in);
        return std::unexpected(system_error_text(error));
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return std::unexpected(system_error_text(error));
    }
    auto fail = [&](int error) -> std::expected<void, std::string> {
        ::close(in);
        ::close(out);
        ::unlink(to.c_str());
        return std::unexpected(system_error_text(error));
    };
    // Shared blocks: nothing is copied until one side writes.
    auto finish = [&]() -> std::expected<void, std::string> {
        ::close(in);
        if (::close(out) == 0) return {};
        int error = errno;
        ::unlink(to.c_str());
        return std::unexpected(system_error_text(error));
    };
    if (::ioctl(out, FICLONE, in) == 0) return finish();
    // The data alone: a redo log that is mostly holes (allocated, never written) costs nothing.
    // Every range is found before any is read: the read-ahead of a copy fills the page cache
    // beyond it, and the file system takes cached pages of an unwritten range for data.
    const off_t size = info.st_size;
    std::vector<std::pair<off_t, off_t>> ranges;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        off_t hole = size;
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole to the end
            if (errno != EINVAL) return fail(errno);
            data = at;  // a file system that cannot tell: all of it
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0) return fail(errno);
        }
        ranges.emplace_back(data, std::min(hole, size));
        at = hole;
    }
    for (const auto& [from, to] : ranges) {
        if (!copy_range(in, out, from, to)) return fail(errno);
    }
    if (::ftruncate(out, size) != 0) return fail(errno);
    return finish();
}

std::optional<std::string> cannot_write_in(const std::filesystem::path& folder) {
    // The effective ids decide, as they do for the journal's creation; a read-only mount or an
    // immutable folder refuses even root.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
    return last_system_error_text();
}

std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_system_error_text());
    return static_cast<std::uint64_t>(info.st_size);
}

std::vector<std::filesystem::path> folder_names(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    // unlink never removes a folder, empty or not.
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_system_error_text());
    return {};
}

std::expected<void, std::string> rename_over(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error_text());
    return {};
}

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileVersion{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool is_own_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

void remove_file_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

namespace {

struct TransientFiles {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
    bool removed = false;  // the program is on its way out
};

TransientFiles& transient_files() {
    static auto* files = new TransientFiles();  // outlives every thread that may still use it
    return *files;
}

}  // namespace

bool remember_transient_file(const std::filesystem::path& path) {
    auto& files = transient_files();
    std::lock_guard lock(files.mutex);
    if (files.removed) return false;
    files.paths.insert(path);
    return true;
}

std::expected<FileHandle, int> create_transient_file(std::filesystem::path& name_template,
                                                     unsigned mode, std::size_t suffix_length) {
    auto& files = transient_files();
    // Held while the file is made: the way out removes it or it is never made.
    std::lock_guard lock(files.mutex);
    if (files.removed) return std::unexpected(ECANCELED);
    auto handle = FileHandle::create_unique(name_template, mode, suffix_length);
    if (handle) files.paths.insert(name_template);
    return handle;
}

void forget_transient_file(const std::filesystem::path& path) {
    auto& files = transient_files();
    std::lock_guard lock(files.mutex);
    files.paths.erase(path);
}

void remove_transient_files() {
    auto& files = transient_files();
    std::lock_guard lock(files.mutex);
    for (const auto& path : files.paths) ::unlink(path.c_str());
    files.paths.clear();
    files.removed = true;
}

}  // namespace tarnwick::platform
