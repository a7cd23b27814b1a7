#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/linux/child_start.h"
#include "platform/linux/exit_code.h"
#include "platform/system_error.h"
#include "text/ascii.h"

namespace tarnwick::platform {

namespace {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// The children launch_process waits for. A pid stays here until its child has ended but before
// it is reaped, so a signal sent from here can never reach another process that took the number.
class RunningChildren {
  public:
    // Starts a child through `spawn` and lists it, in one step: once the program is ending no
    // child starts any more, so none can slip past end_all. The answer is spawn's error number.
    template <typename Spawn>
    int start(Spawn spawn, pid_t& pid) {
        std::lock_guard lock(mutex_);
        if (ending_) return ECANCELED;
        int error = spawn(pid);
        if (error == 0) pids_.insert(pid);
        return error;
    }
    void remove(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.erase(pid);
        changed_.notify_all();
    }
    void end_all() {
        std::unique_lock lock(mutex_);
        ending_ = true;
        for (pid_t pid : pids_) ::kill(pid, SIGTERM);
        if (changed_.wait_for(lock, END_GRACE, [this] { return pids_.empty(); })) return;
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    }

  private:
    static constexpr auto END_GRACE = std::chrono::seconds(2);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<pid_t> pids_;
    bool ending_ = false;
};

RunningChildren& running_children() {
    static RunningChildren* children = new RunningChildren();  // outlives every thread
    return *children;
}

// Keeps what fits of a stream: all of it up to `limit`; past that, for standard error, its first
// and last halves.
void keep_output(std::string& sink, const char* data, std::size_t size, std::size_t limit,
                 bool keep_tail, bool& cut) {
    if (sink.size() + size <= limit) {
        sink.append(data, size);
        return;
    }
    cut = true;
    if (!keep_tail) {
        sink.append(data, limit - std::min(limit, sink.size()));
        return;
    }
    sink.append(data, size);
    std::size_t head = limit / 2;
    std::size_t excess = sink.size() - limit;
    sink.erase(head, excess);
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name,
                                                  const std::string& search_path) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    for (auto entry : text::split(search_path, ':')) {
        if (entry.empty() || entry.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::expected<ProcessOutput, std::string> launch_process(const LaunchRequest& request) {
    const char* path_value = std::getenv("PATH");
    auto program = find_program(request.program, path_value ? path_value : "");
    if (!program) return std::unexpected(system_error_text(ENOENT));

    Fd null_input;
    if (request.stdin_file == nullptr) {
        null_input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (null_input.get() < 0) return std::unexpected(last_system_error_text());
    }
    int input = request.stdin_file != nullptr ? request.stdin_file->native() : null_input.get();

    bool discard = request.stdout_limit == DISCARD_OUTPUT;
    int out_pipe[2];
    int err_pipe[2];
    if (discard) {
        out_pipe[0] = -1;
        out_pipe[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out_pipe[1] < 0) return std::unexpected(last_system_error_text());
    } else if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(last_system_error_text());
    }
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(last_system_error_text());
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    // The child ends with the thread that starts it (PR_SET_PDEATHSIG follows the thread, not
    // the process). That thread is the caller's, and it waits here until the child has ended:
    // every caller of run_tool (a thread of the blocking pool, the scheduler's worker, the main
    // thread) blocks in it so. Only the end of the program can end a child early, as it must.
    pid_t pid = 0;
    int spawn_error = running_children().start(
        [&](pid_t& started) {
            auto child = start_child(program->string(), request.args,
                                     {input, out_write.get(), err_write.get()},
                                     request.confinement ? request.confinement->native() : -1);
            if (!child) return child.error();
            started = *child;
            return 0;
        },
        pid);
    out_write.reset();
    err_write.reset();
    null_input.reset();
    if (spawn_error != 0) return std::unexpected(system_error_text(spawn_error));

    ProcessOutput output;
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
    const std::size_t limits[2] = {request.stdout_limit, STDERR_LIMIT};
    bool stderr_cut = false;
    bool* cut[2] = {&output.stdout_cut, &stderr_cut};
    int open_streams = discard ? 1 : 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                keep_output(*sinks[i], buffer, static_cast<std::size_t>(got), limits[i],
                            /*keep_tail=*/i == 1, *cut[i]);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // end of this stream
                --open_streams;
            }
        }
    }

    // Waited for without reaping first, so the pid cannot be reused while it is still listed.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) break;
    }
    running_children().remove(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_system_error_text());
    }
    output.exit_code = exit_code_of(status);
    return output;
}

void end_running_children() { running_children().end_all(); }

}  // namespace tarnwick::platform
