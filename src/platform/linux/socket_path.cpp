/*
 * Shortens Unix socket paths: create_short_link makes a randomly named symlink in /tmp to a
 * folder, and remove_dangling_short_links deletes such links of this user whose target is gone,
 * telling them apart by the same name pattern.
 */
#include "platform/socket_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string_view>

#include "platform/system_error.h"
#include "text/ascii.h"

namespace tarnwick::platform {

// One byte of sun_path stays for the terminating NUL.
std::size_t socket_path_limit() { return sizeof(sockaddr_un::sun_path) - 1; }

namespace {

constexpr std::string_view SHORT_LINK_FOLDER = "/tmp";
constexpr std::string_view SHORT_LINK_PREFIX = "tarnwick-sock-";

// Matches only names create_short_link makes: the prefix, then exactly 16 lowercase hex digits, as
// {:016x} writes them.
bool is_short_link_name(std::string_view name) {
    if (!name.starts_with(SHORT_LINK_PREFIX)) return false;
    name.remove_prefix(SHORT_LINK_PREFIX.size());
    return name.size() == 16 && text::is_lower_hex(name);
}

}  // namespace

std::expected<std::filesystem::path, std::string> create_short_link(
    const std::filesystem::path& folder) {
    std::random_device random;
    std::uniform_int_distribution<std::uint64_t> any;
    // Each clash leaves another random name to try; after 100 clashes the EEXIST text is answered.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name =
            fmt::format("{}/{}{:016x}", SHORT_LINK_FOLDER, SHORT_LINK_PREFIX, any(random));
        // symlink() never replaces: a name someone else made first is only skipped.
        if (::symlink(folder.c_str(), name.c_str()) == 0) return std::filesystem::path(name);
        if (errno != EEXIST) return std::unexpected(last_system_error_text());
    }
    return std::unexpected(system_error_text(EEXIST));
}

void remove_dangling_short_links() {
    DIR* folder = ::opendir(std::string(SHORT_LINK_FOLDER).c_str());
    if (folder == nullptr) return;
    int folder_fd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (!is_short_link_name(entry->d_name)) continue;
        struct stat link {};
        if (::fstatat(folder_fd, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The link itself must be this user's, so other users' links are never removed.
        if (!S_ISLNK(link.st_mode) || link.st_uid != ::getuid()) continue;
        // Following the link fails with ENOENT only when its target is gone; any other failure
        // keeps the link.
        struct stat target {};
        // The sticky folder lets nobody else replace the link between the two looks.
        if (::fstatat(folder_fd, entry->d_name, &target, 0) != 0 && errno == ENOENT)
            ::unlinkat(folder_fd, entry->d_name, 0);
    }
    ::closedir(folder);
}

}  // namespace tarnwick::platform
