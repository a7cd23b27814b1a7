/*
 * Wraps a Linux file descriptor in a move-only FileHandle that records the file's device and inode
 * identity, permission bits, type, size, owner and group from one fstat taken when the handle is
 * made. Every factory that gets a descriptor hands it to handle_of, which owns it from then on and
 * closes it on failure. Those recorded values are not refreshed by later writes. Reads and writes
 * retry EINTR, read_whole reads into a string bounded by a limit, and sync_and_close flushes data
 * before closing. A moved-from handle holds -1, so its destructor closes nothing.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tarnwick::platform {

namespace {

// The device and inode pair names the file itself, whatever path it was reached by.
FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// O_CLOEXEC is always added, and an open interrupted by a signal is tried again.
int open_retrying(const char* path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

// The error numbers read_whole returns for a file that is not regular and for one over its limit.
int not_a_regular_file_error() { return EINVAL; }
int file_too_large_error() { return EFBIG; }

std::expected<FileIdentity, int> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
    return identity_of(info);
}

// Takes over an open descriptor; it is closed again when the handle cannot be made.
std::expected<FileHandle, int> FileHandle::handle_of(int fd, bool refuse_folder) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    if (refuse_folder && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::unexpected(EISDIR);
    }
    // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type
    // bits.
    return FileHandle(fd, identity_of(info), info.st_mode & 07777, S_ISREG(info.st_mode),
                      static_cast<std::uint64_t>(info.st_size),
                      static_cast<std::uint32_t>(info.st_uid),
                      static_cast<std::uint32_t>(info.st_gid));
}

std::expected<FileHandle, int> FileHandle::adopt(int fd) {
    if (fd < 0) return std::unexpected(errno);  // the failed open's error, still in errno
    return handle_of(fd, /*refuse_folder=*/false);
}

std::expected<FileHandle, int> FileHandle::open_reading(const std::filesystem::path& path,
                                                        int extra_flags) {
    // Without O_NONBLOCK opening a pipe waits for a writer that may never come.
    int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | extra_flags, 0);
    if (fd < 0) return std::unexpected(errno);
    int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed only for the open; clearing it makes later reads block as usual.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    auto handle = handle_of(fd, /*refuse_folder=*/true);
    // Only advice to the kernel, given only once the handle exists; its result is ignored.
    if (handle) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return handle;
}

std::expected<FileHandle, int> FileHandle::open_for_reading(const std::filesystem::path& path) {
    return open_reading(path, 0);
}

std::expected<FileHandle, int> FileHandle::open_for_reading_no_link(
    const std::filesystem::path& path) {
    // With O_NOFOLLOW a symbolic link as the final component fails the open; links earlier in the
    // path are still followed.
    return open_reading(path, O_NOFOLLOW);
}

std::expected<FileHandle, int> FileHandle::create_new(const std::filesystem::path& path,
                                                      unsigned mode) {
    // O_EXCL makes this fail with EEXIST when the name already exists; the mode is reduced by the
    // umask.
    int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(errno);
    return handle_of(fd, /*refuse_folder=*/false);
}

std::expected<FileHandle, int> FileHandle::open_for_writing(const std::filesystem::path& path,
                                                            unsigned mode) {
    // Without O_TRUNC existing content stays; truncate() clears it.
    int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(errno);
    return handle_of(fd, /*refuse_folder=*/false);
}

std::expected<FileHandle, int> FileHandle::create_unique(std::filesystem::path& name_template,
                                                         unsigned mode, std::size_t suffix_length) {
    std::string name = name_template.native();
    // The six X characters just before the last suffix_length characters are replaced:
    // "a.XXXXXX.tmp" needs a suffix length of 4.
    int fd = ::mkostemps(name.data(), static_cast<int>(suffix_length), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    // Written back before the fchmod, so on a fchmod failure it names the file just unlinked.
    name_template = name;
    // fchmod is not reduced by the umask, so the file ends up with exactly the mode asked for.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(name.c_str());
        return std::unexpected(error);
    }
    return handle_of(fd, /*refuse_folder=*/false);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      identity_(other.identity_),
      mode_(other.mode_),
      regular_(other.regular_),
      size_(other.size_),
      owner_(other.owner_),
      group_(other.group_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        identity_ = other.identity_;
        mode_ = other.mode_;
        regular_ = other.regular_;
        size_ = other.size_;
        owner_ = other.owner_;
        group_ = other.group_;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

// The caller owns the returned descriptor from here on; this handle will not close it.
int FileHandle::release_native() { return std::exchange(fd_, -1); }

std::expected<void, int> FileHandle::truncate() {
    // For a pipe or device there is nothing to truncate, and that counts as success.
    if (!regular_) return {};
    if (::ftruncate(fd_, 0) != 0) return std::unexpected(errno);
    return {};
}

std::expected<std::string, int> FileHandle::read_whole(std::size_t limit) {
    if (!regular_) return std::unexpected(not_a_regular_file_error());
    // size_ is the size at open time, so a file already too large is refused without reading.
    if (size_ > limit) return std::unexpected(file_too_large_error());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size_));
    unsigned char buffer[16384];
    for (;;) {
        // One byte more than the limit shows a file that grew meanwhile.
        std::size_t room = std::min(sizeof buffer, limit + 1 - bytes.size());
        auto got = read(std::span(buffer, room));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return bytes;
        bytes.append(reinterpret_cast<const char*>(buffer), *got);
        if (bytes.size() > limit) return std::unexpected(file_too_large_error());
    }
}

// One read, which may be short; 0 means end of file.
std::expected<std::size_t, int> FileHandle::read(std::span<unsigned char> buffer) {
    ssize_t got = 0;
    do {
        got = ::read(fd_, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

std::expected<std::size_t, int> FileHandle::write(std::span<const unsigned char> data) {
    ssize_t put = 0;
    do {
        put = ::write(fd_, data.data(), data.size());
    } while (put < 0 && errno == EINTR);
    if (put < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(put);
}

std::expected<void, int> FileHandle::write_all(std::span<const unsigned char> data) {
    while (!data.empty()) {
        auto put = write(data);
        if (!put) return std::unexpected(put.error());
        // A write of zero bytes is reported as EIO, since retrying it could loop without end.
        if (*put == 0) return std::unexpected(EIO);
        data = data.subspan(*put);
    }
    return {};
}

std::expected<void, int> FileHandle::write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

std::expected<void, int> FileHandle::rewind() {
    // lseek returns the new offset, so 0 means it succeeded.
    if (::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> FileHandle::close() {
    // The descriptor is set to -1 even when close fails, so it is never closed twice.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(errno);
    return {};
}

void FileHandle::start_writeback() {
    // The whole file (length 0: to its end); pages already on their way are not written again.
    if (regular_) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, int> FileHandle::sync_and_close() {
    int error = 0;
    if (regular_) {
        // fdatasync flushes the data and the metadata needed to read it back, such as the size,
        // and is retried when a signal interrupts it.
        while (::fdatasync(fd_) != 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
    }
    // close is not repeated on EINTR: the descriptor is gone either way on Linux.
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
    if (error != 0) return std::unexpected(error);
    return {};
}

}  // namespace tarnwick::platform
