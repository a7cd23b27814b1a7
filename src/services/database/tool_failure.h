#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace tarnwick::services {

// The most of a tool's text that a failure answer, a history row or a toast shows.
inline constexpr std::size_t FAILURE_TEXT_LIMIT = 1000;
// A tool's error text for the user: the client's own error lines ("ERROR ...") are all kept;
// what else it wrote (an echo of the failed statement, say) is cut to FAILURE_TEXT_LIMIT
// characters, ending with "…". Short texts come back unchanged.
[[nodiscard]] std::string bounded_failure_text(const std::string& text);
// The decoded standard error of a failed run of `program`, bounded so. A run that wrote nothing
// there is never answered with an empty text: SILENT_FAILURE_TEXT names the tool and its exit
// status, followed by LIKELY_CAUSE_TEXT when the caller could tell the cause.
[[nodiscard]] std::string tool_failure_text(std::string_view program,
                                            const platform::ProcessOutput& output,
                                            std::string_view likely_cause = {});

inline constexpr std::string_view SILENT_FAILURE_TEXT =
    "{} ended with exit status {} without an error message.";
inline constexpr std::string_view LIKELY_CAUSE_TEXT = " Likely cause: {}.";
// What a MySQL tool's silent failure most likely means when the server no longer answers.
inline constexpr std::string_view SERVER_CLOSED_TEXT = "the server closed the connection";

}  // namespace tarnwick::services
