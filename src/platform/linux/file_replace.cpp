#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/replace_in_folder.h"

namespace tarnwick::platform {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A new file of a free name ".{name}.XXXXXX" in `folder`, created 0600; the name is written back.
// A dot name keeps the half-written file out of listings that skip hidden entries.
int create_beside(int folder, const std::string& name, std::string& temp) {
    constexpr std::string_view LETTERS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        temp = "." + name + ".";
        for (unsigned char byte : random) temp += LETTERS[byte % LETTERS.size()];
        int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The rename is only lasting once the folder's entry is on the device too. An O_PATH descriptor
// cannot be synced; the folder is opened again for that.
void sync_folder(int folder) {
    int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<void, ReplaceFailure> replace_in_folder(int folder, const std::string& name,
                                                      std::string_view bytes, unsigned mode,
                                                      const std::optional<FileOwner>& owner) {
    std::string temp;
    int fd = create_beside(folder, name, temp);
    if (fd < 0) return std::unexpected(ReplaceFailure{errno, true});

    bool ok = true;
    if (owner) {
        // Keeping the owner needs the right to give files away; without it the file stays ours.
        if (::fchown(fd, owner->user, owner->group) != 0) (void)::fchown(fd, -1, owner->group);
    }
    // After the owner: changing it may clear the set-id bits.
    ok = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 && write_all(fd, bytes) &&
         ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temp.c_str(), 0);
        return std::unexpected(ReplaceFailure{error, false});
    }
    sync_folder(folder);
    return {};
}

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                                 std::string_view bytes, unsigned mode,
                                                 const std::optional<FileOwner>& owner) {
    auto folder_path = target.parent_path();
    if (folder_path.empty()) folder_path = ".";
    int folder = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(ReplaceFailure{errno, true});
    auto done = replace_in_folder(folder, target.filename().string(), bytes, mode, owner);
    ::close(folder);
    return done;
}

}  // namespace tarnwick::platform
