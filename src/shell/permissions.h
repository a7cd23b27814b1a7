#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnwick::shell {

// One capability: the windows it applies to (by label) and the platform commands it grants, each
// "plugin:{service}|{command}".
struct Capability {
    std::string_view identifier;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> commands;
};

// Which platform commands the pages of each window may call. Built from
// web/config/capabilities.json at build time; nothing is read at run time.
struct PermissionTable {
    std::span<const Capability> capabilities;

    // True when a capability for the window `label` grants `command` (exact, case-sensitive match).
    [[nodiscard]] bool is_allowed(std::string_view label, std::string_view command) const;
    // Distinct commands granted over all capabilities.
    [[nodiscard]] std::size_t command_count() const;
};

// The table compiled in from web/config/capabilities.json (generated source).
[[nodiscard]] const PermissionTable& permission_table();

}  // namespace tarnwick::shell
