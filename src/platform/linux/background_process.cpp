/*
 * Runs a program in the background, talks to it over a socket, waits for it and signals it. start
 * sets up the child's standard streams: /dev/null for input, and for output and error either
 * /dev/null or a new owner-only output file. With a conversation, one end of a socket pair becomes
 * the child's input and output, and the other end stays here as connection_. read_line buffers
 * received bytes in unread_ until a newline, and say and end_input send and half-close. wait_for
 * reaps the child and keeps its exit code, after which terminate and kill do nothing; destroying a
 * handle whose child still runs kills the child and waits for it.
 */
#include "platform/background_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/linux/child_start.h"
#include "platform/linux/exit_code.h"
#include "platform/system_error.h"

namespace tarnwick::platform {

namespace {

// Owns one descriptor and closes it when it is replaced or destroyed, so every early return in
// start closes what was opened; release hands the descriptor over instead.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = other.release();
        return *this;
    }
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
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
    // O_NOFOLLOW refuses a link at the file's own name, and O_TRUNC empties an existing file.
    Fd output(request.output_file.empty()
                  ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                  : ::open(request.output_file.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) return std::unexpected(last_system_error_text());
    // A socket rather than a pipe: a write to a child that has gone fails, where a pipe's would
    // end this process with SIGPIPE.
    Fd ours, theirs;
    if (request.conversation) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return std::unexpected(last_system_error_text());
        ours = Fd(pair[0]);
        theirs = Fd(pair[1]);
    }
    // In a conversation, input and output both use the child's socket end, while the error stream
    // still goes to `output`, so its text never reaches read_line.
    int in = request.conversation ? theirs.get() : input.get();
    int out = request.conversation ? theirs.get() : output.get();
    auto pid = start_child(request.program.string(), request.args, {in, out, output.get()},
                           request.confinement ? request.confinement->native() : -1);
    if (!pid) return std::unexpected(system_error_text(pid.error()));
    // The child's socket end and the /dev/null or output descriptors are closed here as their Fd
    // objects go away; only our socket end is kept.
    return BackgroundProcess(*pid, ours.release());
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(other.pid_),
      exit_code_(other.exit_code_),
      connection_(other.connection_),
      unread_(std::move(other.unread_)) {
    // The moved-from handle keeps no pid and no socket, so its destructor neither closes nor kills
    // anything.
    other.pid_ = -1;
    other.connection_ = -1;
}

BackgroundProcess::~BackgroundProcess() {
    if (connection_ >= 0) ::close(connection_);
    // A child that has already been reaped, or a moved-from handle, is left alone; otherwise the
    // child is killed and waited for without bound, so no zombie is left.
    if (pid_ <= 0 || exit_code_) return;
    kill();
    (void)wait_for(std::chrono::milliseconds::max());
}

bool BackgroundProcess::say(std::string_view bytes) {
    if (connection_ < 0) return false;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a child that has gone into an error instead of SIGPIPE;
        // short sends repeat until every byte is out.
        ssize_t sent = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds bound) {
    if (connection_ < 0) return std::nullopt;
    // milliseconds::max() means no bound, and it is kept apart because adding it to now() would
    // overflow.
    bool unbounded = bound == std::chrono::milliseconds::max();
    auto deadline = unbounded ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto end = unread_.find('\n');
        if (end != std::string::npos) {
            std::string line = unread_.substr(0, end);
            unread_.erase(0, end + 1);
            return line;
        }
        // Each poll waits at most 60 s: with 150 ms left it polls for 150 ms, and an unbounded
        // wait polls for 60 s at a time.
        auto left = unbounded ? std::chrono::milliseconds(60'000)
                              : std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        pollfd ready{connection_, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (polled < 0 && errno != EINTR) return std::nullopt;
        if (polled <= 0) continue;
        char buffer[4096];
        ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // End of stream or a receive error ends reading; bytes already buffered without a newline
        // stay in unread_.
        if (got <= 0) return std::nullopt;
        unread_.append(buffer, static_cast<std::size_t>(got));
    }
}

void BackgroundProcess::end_input() {
    // Half-closes: the child reads end of input, while its replies can still be read.
    if (connection_ >= 0) ::shutdown(connection_, SHUT_WR);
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
            // Once exit_code_ is set, every later call returns it at once.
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
            // The extra millisecond makes up for the truncating cast, so poll does not wake just
            // before the deadline and go round again; remainders over 60 s are split.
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
    // Only a child that has not been reaped is signalled: once it is reaped, its pid may belong to
    // another process.
    if (pid_ > 0 && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void BackgroundProcess::kill() {
    if (pid_ > 0 && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

}  // namespace tarnwick::platform
