/*
 * Starts a helper program without a console window through launch_process and gives back its
 * output. It first refuses any argument that holds a NUL byte.
 */
#include "platform/process.h"

namespace tarnwick::platform {

std::expected<ProcessOutput, std::string> run_tool(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const FileHandle* stdin_file,
                                                   std::size_t stdout_limit,
                                                   const Confinement* confinement) {
    // This check runs before the launch, so a refused argument starts no process. The whole call
    // then fails with that text.
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos)
            return std::unexpected(std::string(NUL_ARGUMENT_TEXT));
    }
    // The caller's stdin, output limit and confinement are passed through unchanged.
    // CREATE_NO_WINDOW is the only flag this adds.
    LaunchRequest request{
        .program = program,
        .args = args,
        .stdin_file = stdin_file,
        .creation_flags = CREATE_NO_WINDOW,
        .stdout_limit = stdout_limit,
        .confinement = confinement,
    };
    return launch_process(request);
}

}  // namespace tarnwick::platform
