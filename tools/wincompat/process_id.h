#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::wincompat {

// A process id as Windows programs take it on their command lines: decimal digits only.
struct ProcessIdText {
    // Absent when the digits name no process this system can have (above 2147483647, the
    // largest pid_t): such a number is "not found", never handed to kill(2) or /proc.
    std::optional<std::uint32_t> pid;
};

// Absent when `text` is not a plain run of decimal digits.
[[nodiscard]] std::optional<ProcessIdText> read_process_id(std::string_view text);

// True when /proc knows `pid` as a process (not as one thread of another process). Reading the
// status file's Tgid line tells a thread id, which kill(2) and /proc also accept, from a pid.
[[nodiscard]] bool is_process(std::uint32_t pid);

}  // namespace tarnwick::wincompat
