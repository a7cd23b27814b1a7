#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace tarnwick::services {

// Ends one process by its id through "taskkill /F /PID n"; its children live on. The error is the
// start error's text, or taskkill's whole standard error.
[[nodiscard]] std::expected<std::monostate, std::string> kill_process(std::uint32_t pid);

}  // namespace tarnwick::services
