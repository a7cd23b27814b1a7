/*
 * Answers permission questions by scanning the compiled-in capability table each time; nothing is
 * cached.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <set>

namespace tarnwick::shell {

bool PermissionTable::is_allowed(std::string_view label, std::string_view command) const {
    for (const auto& capability : capabilities) {
        // Capabilities that do not list the window are skipped, so a window named in none of them
        // is refused everything.
        if (std::find(capability.windows.begin(), capability.windows.end(), label) ==
            capability.windows.end()) {
            continue;
        }
        if (std::find(capability.commands.begin(), capability.commands.end(), command) !=
            capability.commands.end()) {
            return true;
        }
    }
    return false;
}

std::size_t PermissionTable::command_count() const {
    // A set of views counts a command that two capabilities grant only once.
    std::set<std::string_view> names;
    for (const auto& capability : capabilities)
        names.insert(capability.commands.begin(), capability.commands.end());
    return names.size();
}

}  // namespace tarnwick::shell
