// Linux stand-in for the Windows program that ends processes, for the one form Tarnwick runs:
//   taskkill /F /PID n
// Sends SIGKILL to process n alone (its children live on) and answers in taskkill's words and
// exit codes: 0 ended, 128 no such process, 1 refused. Lines end in CR LF, as on Windows.
#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "process_id.h"

namespace {

constexpr int ENDED = 0;
constexpr int REFUSED = 1;
constexpr int NOT_FOUND = 128;

int not_found(const char* text) {
    fmt::print(stderr, "ERROR: The process \"{}\" not found.\r\n", text);
    return NOT_FOUND;
}

int refused(std::uint32_t pid, const char* reason) {
    fmt::print(stderr, "ERROR: The process with PID {} could not be terminated.\r\nReason: {}\r\n",
               pid, reason);
    return REFUSED;
}

}  // namespace

int main(int argc, char** argv) {
    auto id = argc == 4 && std::strcmp(argv[1], "/F") == 0 && std::strcmp(argv[2], "/PID") == 0
                  ? tarnwick::wincompat::read_process_id(argv[3])
                  : std::nullopt;
    if (!id) {
        fmt::print(stderr, "ERROR: Invalid syntax. Usage: taskkill /F /PID n\r\n");
        return 1;
    }
    // kill(2) reads 0 as the caller's process group and -1 as every process it may signal; the
    // idle and init processes are never ended either.
    if (!id->pid) return not_found(argv[3]);
    std::uint32_t pid = *id->pid;
    if (pid == 0 || pid == 1)
        return refused(pid, "This is critical system process. Taskkill cannot end this process.");
    if (!tarnwick::wincompat::is_process(pid)) return not_found(argv[3]);
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        if (errno == EPERM) return refused(pid, "Access is denied.");
        return not_found(argv[3]);
    }
    fmt::print("SUCCESS: The process with PID {} has been terminated.\r\n", pid);
    return ENDED;
}
