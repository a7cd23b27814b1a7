#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick::platform {

// The machine's physical memory in bytes; nothing when the system does not tell.
[[nodiscard]] std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace tarnwick::platform
