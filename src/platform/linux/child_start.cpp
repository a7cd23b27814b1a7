#include "platform/linux/child_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tarnwick::platform {

namespace {

[[noreturn]] void report_and_end(int report) {
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// Between fork and exec only async-signal-safe calls: the child of a threaded process must not
// take a lock another thread held at the fork.
[[noreturn]] void run_child(pid_t parent, char* const* argv, ChildStreams streams, int confinement,
                            int report) {
    // Ended with the program, however it ends: a tool left running would write a backup nobody
    // records, or hold a server's folder and socket for good.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_end(report);
    // The program may have gone before the request took hold; then nobody waits for this child.
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A source among the standard descriptors themselves (this process started with one closed)
    // is moved up first, so no dup2 below overwrites another's source or keeps close-on-exec.
    int sources[3] = {streams.input, streams.output, streams.error};
    for (int& fd : sources) {
        if (fd <= STDERR_FILENO) fd = ::fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
        if (fd < 0) report_and_end(report);
    }
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        if (::dup2(sources[target], target) < 0) report_and_end(report);
    }
    // Whatever else the program holds open (store connections, sockets, the report pipe) closes
    // with the exec.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 4096; ++fd) {
            if (fd != report && fd != confinement) ::close(fd);
        }
    }
    // The rules were made before the fork; here they only take hold, last, so nothing above is
    // refused by them. Without the first call an unprivileged child may not take them on.
    if (confinement >= 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) report_and_end(report);
        if (::syscall(SYS_landlock_restrict_self, confinement, 0) != 0) report_and_end(report);
    }
    ::execve(argv[0], argv, environ);
    report_and_end(report);
}

}  // namespace

std::expected<pid_t, int> start_child(const std::string& program,
                                      const std::vector<std::string>& args, ChildStreams streams,
                                      int confinement) {
    // Everything the child needs is made before the fork.
    std::string path = program;
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    // Kept clear of the standard descriptors, which the child replaces.
    if (report[1] <= STDERR_FILENO) {
        int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        int error = errno;
        ::close(report[1]);
        if (moved < 0) {
            ::close(report[0]);
            return std::unexpected(error);
        }
        report[1] = moved;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) run_child(parent, argv.data(), streams, confinement, report[1]);
    int fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(fork_error);
    }
    // Nothing to read means the exec succeeded: the pipe closed with it.
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof child_error)) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_error);
}

}  // namespace tarnwick::platform
