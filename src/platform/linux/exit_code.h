#pragma once

#include <sys/wait.h>

#include <cstdint>

namespace tarnwick::platform {

// A child's exit code as Windows would report it: its own code, or 128 + the signal that ended it.
[[nodiscard]] inline std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 1;
}

}  // namespace tarnwick::platform
