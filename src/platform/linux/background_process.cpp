#include "platform/background_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/linux/exit_code.h"
#include "platform/system_error.h"

extern char** environ;

namespace tarnwick::platform {

namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Between fork and exec only async-signal-safe calls: the child of a threaded process must not
// take a lock another thread held at the fork.
[[noreturn]] void exec_child(pid_t parent, int input, int output, int report, char* const* argv) {
    // Ended with the program: a server left running would hold its folder and socket for good.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0) {
        int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    // Whatever else the program holds open (store connections, sockets, the error pipe) closes
    // with the exec.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 4096; ++fd) {
            if (fd != report) ::close(fd);
        }
    }
    ::execve(argv[0], argv, environ);
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

std::expected<BackgroundProcess, std::string> BackgroundProcess::start(
    const BackgroundRequest& request) {
    Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return std::unexpected(last_system_error_text());
    Fd output(request.output_file.empty()
                  ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                  : ::open(request.output_file.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) return std::unexpected(last_system_error_text());
    int report_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(last_system_error_text());
    Fd report_read(report_pipe[0]), report_write(report_pipe[1]);

    // Everything the child needs is made before the fork.
    std::string program = request.program.string();
    std::vector<std::string> args = request.args;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(last_system_error_text());
    if (pid == 0) exec_child(parent, input.get(), output.get(), report_write.get(), argv.data());

    report_write.reset();
    BackgroundProcess process(pid);
    // Nothing to read means the exec succeeded: the pipe closed with it.
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        (void)process.wait_for(std::chrono::milliseconds::max());
        return std::unexpected(system_error_text(child_error));
    }
    return process;
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(other.pid_), exit_code_(other.exit_code_) {
    other.pid_ = -1;
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ <= 0 || exit_code_) return;
    kill();
    (void)wait_for(std::chrono::milliseconds::max());
}

std::optional<std::uint32_t> BackgroundProcess::wait_for(std::chrono::milliseconds bound) {
    if (exit_code_ || pid_ <= 0) return exit_code_;
    auto pid = static_cast<pid_t>(pid_);
    // A process descriptor lets the wait sleep until the child ends; without one (an old
    // kernel) the child is looked at every few milliseconds.
    Fd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    auto deadline = bound == std::chrono::milliseconds::max()
                        ? std::chrono::steady_clock::time_point::max()
                        : std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            exit_code_ = exit_code_of(status);
            return exit_code_;
        }
        if (ended < 0 && errno != EINTR) {
            // Reaped elsewhere; nothing is left to wait for.
            exit_code_ = 1;
            return exit_code_;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (handle.get() >= 0) {
            pollfd ready{handle.get(), POLLIN, 0};
            int timeout = left > std::chrono::milliseconds(60'000)
                              ? 60'000
                              : static_cast<int>(left.count()) + 1;
            (void)::poll(&ready, 1, timeout);
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void BackgroundProcess::terminate() {
    if (pid_ > 0 && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void BackgroundProcess::kill() {
    if (pid_ > 0 && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

}  // namespace tarnwick::platform
