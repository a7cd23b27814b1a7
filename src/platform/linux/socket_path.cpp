#include "platform/socket_path.h"

#include <fmt/format.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "platform/system_error.h"

namespace tarnwick::platform {

std::size_t socket_path_limit() { return sizeof(sockaddr_un::sun_path) - 1; }

std::expected<std::filesystem::path, std::string> create_short_link(
    const std::filesystem::path& folder) {
    std::random_device random;
    std::uniform_int_distribution<std::uint64_t> any;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = fmt::format("/tmp/tarnwick-sock-{:016x}", any(random));
        // symlink() never replaces: a name someone else made first is only skipped.
        if (::symlink(folder.c_str(), name.c_str()) == 0) return std::filesystem::path(name);
        if (errno != EEXIST) return std::unexpected(last_system_error_text());
    }
    return std::unexpected(system_error_text(EEXIST));
}

}  // namespace tarnwick::platform
