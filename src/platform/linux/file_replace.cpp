#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

// The rename is only lasting once the folder's entry is on the device too.
void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                                 std::string_view bytes, unsigned mode,
                                                 const std::optional<FileOwner>& owner) {
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // A dot name keeps the half-written file out of listings that skip hidden entries.
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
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
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return std::unexpected(ReplaceFailure{error, false});
    }
    sync_folder(folder);
    return {};
}

}  // namespace tarnwick::platform
