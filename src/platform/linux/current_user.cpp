/*
 * Gives the superuser's account name while the process runs with effective user id 0, and nothing
 * otherwise.
 */
#include "platform/current_user.h"

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::platform {

std::optional<std::string> superuser_name() {
    if (::geteuid() != 0) return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(0, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return std::string(found->pw_name);
    // Reached when the lookup fails or yields an empty name.
    return std::string("root");
}

}  // namespace tarnwick::platform
