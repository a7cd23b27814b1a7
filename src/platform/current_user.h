#pragma once

#include <optional>
#include <string>

namespace tarnwick::platform {

// The name of the account this process runs as when that is the system's superuser (root), which
// a database server refuses to run as unless it is named; nothing for any other account.
[[nodiscard]] std::optional<std::string> superuser_name();

}  // namespace tarnwick::platform
