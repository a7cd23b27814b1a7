/*
 * Runs the test listener as a child process under a chosen name, ties its life to a PortOwner, and
 * adds helpers that give the test its own network and run commands as user 65534. The constructor
 * links the listener program into a folder under the wanted name and spawns it with its standard
 * output on a pipe. It then blocks until the child writes "ready" or ends. The destructor kills
 * and reaps it. test_program_dir turns TARNWICK_TESTHOST into the folder where the listener binary
 * is found.
 */
#include "support/port_owner.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/process.h"

extern char** environ;

namespace tarnwick::test {

void enter_own_network() {
    if (::unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    auto up = platform::run_tool("ip", {"link", "set", "lo", "up"});
    // run_tool answers either an output with exit code and captured streams or an error text; a
    // failed start and a nonzero exit both become an exception carrying the matching text.
    if (!up || up->exit_code != 0)
        throw std::runtime_error("ip link set lo up failed: " +
                                 (up ? up->stderr_bytes : up.error()));
}

std::filesystem::path test_program_dir() {
    // The variable holds the test host's path, so its parent is the test program folder; e.g.
    // /build/tests/tarnwick-testhost gives /build/tests.
    const char* host = std::getenv("TARNWICK_TESTHOST");
    if (!host) throw std::runtime_error("TARNWICK_TESTHOST is not set");
    return std::filesystem::path(host).parent_path();
}

PortOwner::PortOwner(const std::filesystem::path& dir, const std::string& name,
                     const std::vector<std::string>& specs) {
    auto link = dir / name;
    std::error_code ignored;
    // create_symlink fails when the path already exists, so a link left by an earlier owner of the
    // same name is removed first, with errors ignored; the child's process name then comes from
    // the link, e.g. dir/mysqld runs as mysqld.
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(test_program_dir() / "tarnwick-listener", link);
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action still gives the child a
    // copy of the write end as standard output, because a descriptor made by dup2 does not keep
    // the close-on-exec flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // argv[0] is the link path, so the listener sees itself under the chosen name; `args` owns the
    // strings that `argv` points into and must stay alive until posix_spawn returns.
    std::vector<std::string> args{link.string()};
    args.insert(args.end(), specs.begin(), specs.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno, which is why strerror takes
    // `failed` below.
    int failed = ::posix_spawn(&pid_, link.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start the listener: " +
                                 std::string(std::strerror(failed)));
    }
    // It answers "ready" once every socket is open, or ends when one cannot be opened.
    char buffer[16] = {};
    // read blocks until the child writes or every write end is closed; the parent closed its own
    // copy above, so a child that exits on a failed socket gives 0 here instead of a hang.
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
    ::close(pipe_fds[0]);
    // Anything other than exactly "ready\n", or no bytes at all, counts as failure; the child is
    // killed and reaped so no process stays behind holding ports.
    if (got <= 0 || std::string(buffer, static_cast<std::size_t>(got)) != "ready\n") {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the listener " + name + " could not open its sockets");
    }
}

// SIGKILL cannot be caught, and the listener would otherwise wait in pause forever; waitpid
// returns only after it has ended, so its ports are free when the destructor returns.
PortOwner::~PortOwner() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string run_as_nobody(const std::vector<std::string>& command) {
    // setpriv sets real and effective user and group to 65534, drops supplementary groups and then
    // runs what follows "--"; e.g. {"/usr/bin/id"} becomes setpriv --reuid=65534 --regid=65534
    // --clear-groups -- /usr/bin/id.
    std::vector<std::string> args{"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    args.insert(args.end(), command.begin(), command.end());
    auto output = platform::run_tool("setpriv", args);
    if (!output) throw std::runtime_error("cannot start setpriv: " + output.error());
    // A nonzero exit is told apart from a failed start: this message carries the command's
    // standard error, the one above run_tool's error text.
    if (output->exit_code != 0)
        throw std::runtime_error("failed as nobody: " + output->stderr_bytes);
    return output->stdout_bytes;
}

}  // namespace tarnwick::test
