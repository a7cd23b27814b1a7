#include "services/database/backup_file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace tarnwick::services {

namespace {

constexpr std::string_view MYSQL_MARKER = "-- MySQL dump";
constexpr std::string_view MARIADB_MARKER = "-- MariaDB dump";
constexpr std::size_t CHUNK = 1 << 20;

constexpr std::string_view COMMON_PREFIX = "-- M";

// One pass for both markers: find their common prefix, then compare the rest in place.
bool contains_marker(const char* data, std::size_t size) {
    const char* end = data + size;
    const char* at = data;
    while (at < end) {
        auto* hit = static_cast<const char*>(
            ::memmem(at, static_cast<std::size_t>(end - at), COMMON_PREFIX.data(), COMMON_PREFIX.size()));
        if (hit == nullptr) return false;
        std::string_view rest(hit, static_cast<std::size_t>(end - hit));
        if (rest.starts_with(MYSQL_MARKER) || rest.starts_with(MARIADB_MARKER)) return true;
        at = hit + 1;
    }
    return false;
}

}  // namespace

DumpMarkerSearch search_dump_marker(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DumpMarkerSearch::unreadable;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::size_t overlap = MARIADB_MARKER.size() - 1;
    std::vector<char> buffer(overlap + CHUNK);
    std::size_t kept = 0;  // tail of the previous chunk, so a marker across the seam is seen
    for (;;) {
        ssize_t got = ::read(fd, buffer.data() + kept, CHUNK);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return DumpMarkerSearch::unreadable;  // a folder fails here with EISDIR
        }
        if (got == 0) break;
        std::size_t size = kept + static_cast<std::size_t>(got);
        if (contains_marker(buffer.data(), size)) {
            ::close(fd);
            return DumpMarkerSearch::found;
        }
        kept = std::min(overlap, size);
        std::memmove(buffer.data(), buffer.data() + size - kept, kept);
    }
    ::close(fd);
    return DumpMarkerSearch::absent;
}

}  // namespace tarnwick::services
