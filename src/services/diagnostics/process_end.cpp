/*
 * Force-ends one process by its id through taskkill and reports a launch failure or a non-zero
 * exit as text.
 */
#include "services/diagnostics/process_end.h"

#include "platform/process.h"
#include "text/decode.h"

namespace tarnwick::services {

std::expected<std::monostate, std::string> kill_process(std::uint32_t pid) {
    auto output = platform::run_tool("taskkill", {"/F", "/PID", std::to_string(pid)});
    if (!output) return std::unexpected(output.error());
    // Any non-zero exit counts as failure, and taskkill's decoded standard error becomes the
    // message.
    if (output->exit_code != 0) return std::unexpected(text::decode_output(output->stderr_bytes));
    return std::monostate{};
}

}  // namespace tarnwick::services
