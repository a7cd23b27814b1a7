/*
 * Checks an installer file's signature with an external verification tool, then runs it as a child
 * process and waits for it to end. The child inherits only standard input, output and error. An
 * atomic counter records environment-change announcements so that any thread can add to it or read
 * it.
 */
#include "platform/installer_launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/trust.h"

extern char** environ;

namespace tarnwick::platform {

bool verify_installer_signature(const std::filesystem::path& file) {
    auto checked =
        run_tool("osslsigncode", {"verify", "-CAfile", trust_file(), "-in", file.string()});
    // True only when the tool could be run and exited with 0; a tool that cannot be started counts
    // as a failed check.
    return checked && checked->exit_code == 0;
}

std::expected<int, InstallerRunFailure> run_installer(const std::filesystem::path& file) {
    // A download arrives without execute permission.
    struct stat info {};
    // Only the owner's execute bit is added. A file that cannot be stat'ed is launched as it is.
    if (::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) == 0)
        ::chmod(file.c_str(), info.st_mode | S_IXUSR);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its standard streams stay the program's own; nothing else of ours reaches it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string path = file.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int started = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return std::unexpected(InstallerRunFailure{false, system_error_text(started)});
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(InstallerRunFailure{true, last_system_error_text()});
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
    return 128 + WTERMSIG(status);
}

namespace {
// Counts each call to announce_environment_change since the program started.
std::atomic<int> announcements{0};
}

void announce_environment_change() { announcements.fetch_add(1); }

int environment_change_announcements() { return announcements.load(); }

}  // namespace tarnwick::platform
