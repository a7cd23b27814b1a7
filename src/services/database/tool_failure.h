#pragma once

#include <cstddef>
#include <string>

#include "platform/process.h"

namespace tarnwick::services {

// The most of a tool's text that a failure answer, a history row or a toast shows.
inline constexpr std::size_t FAILURE_TEXT_LIMIT = 1000;
// A tool's error text for the user: the client's own error lines ("ERROR ...") are all kept;
// what else it wrote (an echo of the failed statement, say) is cut to FAILURE_TEXT_LIMIT
// characters, ending with "…". Short texts come back unchanged.
[[nodiscard]] std::string bounded_failure_text(const std::string& text);
// The decoded standard error of a run, bounded so.
[[nodiscard]] std::string tool_failure_text(const platform::ProcessOutput& output);

}  // namespace tarnwick::services
