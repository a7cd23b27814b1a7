#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::services {

// A byte count as the pages show one: at most two decimals, trailing zeros left out, in Bytes, KB,
// MB, GB or TB (powers of 1024; TB for anything larger). "0 Bytes", "1.5 KB", "2 GB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

}  // namespace tarnwick::services
