#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <utility>

#include "platform/linux/replace_in_folder.h"
#include "text/ascii.h"

namespace tarnwick::platform {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int MAX_LINKS = 40;

bool trusted_owner(uid_t owner) { return owner == ::getuid() || owner == 0; }

// Closes a descriptor when it goes out of scope, unless released.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

void push_parts(std::deque<std::string>& parts, const std::string& path) {
    std::deque<std::string> found;
    for (auto part : text::split(path, '/'))
        if (!part.empty() && part != ".") found.emplace_back(part);
    parts.insert(parts.begin(), found.begin(), found.end());
}

int open_path(int at, const char* name, int flags) {
    int fd = -1;
    do {
        fd = ::openat(at, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

struct Place {
    Descriptor folder;
    std::string name;
};

// Walks `path` one entry at a time without letting the kernel follow any link: each link is
// opened itself, its owner checked and its text read from that same entry, so a link swapped in
// meanwhile is checked too. Answers the folder that holds the last entry, and its name.
std::expected<Place, int> resolve(const std::filesystem::path& path) {
    std::deque<std::string> parts;
    push_parts(parts, path.native());
    if (parts.empty()) return std::unexpected(EISDIR);
    Descriptor folder(
        open_path(AT_FDCWD, path.native().starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY));
    if (folder.get() < 0) return std::unexpected(errno);
    int links = 0;
    while (!parts.empty()) {
        std::string name = std::move(parts.front());
        parts.pop_front();
        Descriptor entry(open_path(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW));
        if (entry.get() < 0) return std::unexpected(errno);
        struct stat info {};
        if (::fstat(entry.get(), &info) != 0) return std::unexpected(errno);
        if (S_ISLNK(info.st_mode)) {
            if (!trusted_owner(info.st_uid)) return std::unexpected(EACCES);
            if (++links > MAX_LINKS) return std::unexpected(ELOOP);
            char target[PATH_MAX];
            auto length = ::readlinkat(entry.get(), "", target, sizeof target);
            if (length < 0) return std::unexpected(errno);
            if (static_cast<std::size_t>(length) == sizeof target)
                return std::unexpected(ENAMETOOLONG);
            std::string text(target, static_cast<std::size_t>(length));
            if (text.starts_with('/')) {
                folder = Descriptor(open_path(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
                if (folder.get() < 0) return std::unexpected(errno);
            }
            push_parts(parts, text);
            // A link to "/" or "." leaves nothing to name: the folder itself is no file.
            if (parts.empty()) return std::unexpected(EISDIR);
            continue;
        }
        if (parts.empty()) return Place{std::move(folder), std::move(name)};
        if (!S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
        folder = std::move(entry);
    }
    return std::unexpected(EISDIR);
}

}  // namespace

std::expected<UserFile, int> UserFile::open(const std::filesystem::path& path) {
    auto place = resolve(path);
    if (!place) return std::unexpected(place.error());
    // O_NOFOLLOW: a link put in the checked entry's place since is refused, not followed.
    // O_NONBLOCK: a pipe put there must not hold the open.
    const int flags = O_NOFOLLOW | O_NONBLOCK;
    int write_error = 0;
    int fd = open_path(place->folder.get(), place->name.c_str(), O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        // Still readable, so the caller can tell a port that is not there from a file it may
        // not change; the write then fails with this error.
        write_error = errno;
        fd = open_path(place->folder.get(), place->name.c_str(), O_RDONLY | flags);
    }
    if (fd < 0) return std::unexpected(errno);
    Descriptor opened(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file_error());
    if (!trusted_owner(info.st_uid)) return std::unexpected(EACCES);
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(errno);
    auto handle = FileHandle::adopt(opened.release());
    if (!handle) return std::unexpected(handle.error());
    return UserFile(place->folder.release(), std::move(place->name), std::move(*handle),
                    write_error);
}

UserFile::UserFile(UserFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      write_error_(other.write_error_) {}

UserFile& UserFile::operator=(UserFile&& other) noexcept {
    if (this != &other) {
        if (folder_ >= 0) ::close(folder_);
        folder_ = std::exchange(other.folder_, -1);
        name_ = std::move(other.name_);
        file_ = std::move(other.file_);
        write_error_ = other.write_error_;
    }
    return *this;
}

UserFile::~UserFile() {
    if (folder_ >= 0) ::close(folder_);
}

std::expected<void, int> UserFile::replace(std::string_view bytes) {
    if (write_error_ != 0) return std::unexpected(write_error_);
    auto replaced = replace_in_folder(folder_, name_, bytes, file_.mode(),
                                      FileOwner{file_.owner(), file_.group()});
    if (replaced) return {};
    // In place only when the folder refuses new files; any other failure to create one (a full
    // disk) would tear the file just the same.
    const auto& failure = replaced.error();
    if (!failure.nothing_created || (failure.error != EACCES && failure.error != EPERM))
        return std::unexpected(failure.error);
    if (auto emptied = file_.truncate(); !emptied) return emptied;
    if (auto rewound = file_.rewind(); !rewound) return rewound;
    if (auto written =
            file_.write_all({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        !written)
        return written;
    return file_.sync_and_close();
}

}  // namespace tarnwick::platform
