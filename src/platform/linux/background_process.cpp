#include "platform/background_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/linux/child_start.h"
#include "platform/linux/exit_code.h"
#include "platform/system_error.h"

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
    auto pid = start_child(request.program.string(), request.args,
                           {input.get(), output.get(), output.get()});
    if (!pid) return std::unexpected(system_error_text(pid.error()));
    return BackgroundProcess(*pid);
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
