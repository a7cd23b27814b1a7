#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confinement.h"
#include "platform/file_handle.h"

namespace tarnwick::platform {

// Windows' flag that keeps a console program from opening a console window. Carried in every
// launch request so the request reads the same on both systems; nothing to hide here.
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

// How much of a child's output is kept. A tool's answer is read whole up to these bounds, so no
// output, however long, can exhaust the program's memory.
inline constexpr std::size_t STDOUT_LIMIT = std::size_t{64} << 20;
// Standard error keeps its first and its last half of this, where a tool's own error lines stand.
inline constexpr std::size_t STDERR_LIMIT = std::size_t{1} << 20;
// A standard output nobody reads goes to the null device.
inline constexpr std::size_t DISCARD_OUTPUT = 0;

struct LaunchRequest {
    std::string program;  // bare name, found on the search path
    std::vector<std::string> args;
    // Read from its current position; the null device when absent. Not owned by the request.
    const FileHandle* stdin_file = nullptr;
    std::uint32_t creation_flags = CREATE_NO_WINDOW;
    // Bytes of standard output kept; what comes after is read and dropped.
    std::size_t stdout_limit = STDOUT_LIMIT;
    // Held to these rules from its start; none when null. Not owned by the request.
    const Confinement* confinement = nullptr;
};

struct ProcessOutput {
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // Set when standard output went past its limit: what is kept is not the whole answer.
    bool stdout_cut = false;
};

// Looks a bare program name up in the absolute entries of `search_path` (PATH syntax). Empty and
// relative entries are skipped, so nothing in the current folder is ever started by accident.
[[nodiscard]] std::optional<std::filesystem::path> find_program(const std::string& name,
                                                                const std::string& search_path);

// Starts the program, feeds it the null device or the given file, reads both pipes to their end
// while it runs and waits for it. The child ends with the program however the program ends, a
// kill included: on Linux through PR_SET_PDEATHSIG, on Windows through a job object with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE whose handle only this process holds. The error is the
// system's text of a failed start.
[[nodiscard]] std::expected<ProcessOutput, std::string> launch_process(
    const LaunchRequest& request);

inline constexpr std::string_view NUL_ARGUMENT_TEXT = "An argument holds a NUL character";

// The one way the program starts a tool: `program` (a bare name found on PATH) without a console
// window, with the null device or `stdin_file` (from its current position) as standard input, and
// waits for it. The error is launch_process's start-error text. An argument holding a NUL is
// refused with NUL_ARGUMENT_TEXT before anything starts: the child would see it cut short there.
// `stdout_limit` bounds the standard output kept (DISCARD_OUTPUT: none is read); `confinement`
// holds the tool to its rules.
[[nodiscard]] std::expected<ProcessOutput, std::string> run_tool(
    const std::string& program, const std::vector<std::string>& args,
    const FileHandle* stdin_file = nullptr, std::size_t stdout_limit = STDOUT_LIMIT,
    const Confinement* confinement = nullptr);

// Ends every child that launch_process still waits for (asked first, then forced after a short
// while), so no tool of this program works on once it has gone. For the way out of the process.
void end_running_children();

}  // namespace tarnwick::platform
