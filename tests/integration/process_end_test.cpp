// kill_process through the command table and the taskkill stand-in, on real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "support/port_owner.h"

// Passed to posix_spawn, so the shell gets the test's environment.
extern char** environ;

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

std::string pid_args(std::uint64_t pid) { return ordered_json{{"pid", pid}}.dump(); }

// Meant for the test's own children: waitpid with WNOHANG answers 0 while such a child has not
// ended.
bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(KillProcess, EndsTheProcessAloneItsChildLivesOn) {
    // A shell that starts a child, tells its pid and waits for it.
    int pipe_fds[2];
    // O_CLOEXEC keeps these ends out of the spawned shell. The dup2 copy on stdout drops the flag,
    // so only the shell's stdout writes to the pipe.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const char* argv[] = {"/bin/sh", "-c", "sleep 600 & echo $!; wait", nullptr};
    pid_t parent = 0;
    ASSERT_EQ(
        ::posix_spawn(&parent, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    char line[32] = {};
    // The shell prints the sleeping child's pid. stol stops at the newline.
    ASSERT_GT(::read(pipe_fds[0], line, sizeof line - 1), 0);
    ::close(pipe_fds[0]);
    pid_t child = static_cast<pid_t>(std::stol(line));

    EXPECT_EQ(test::testhost_invoke("kill_process", pid_args(parent)).dump(), R"({"ok":null})");
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    // The shell itself died of SIGKILL and did not exit through its wait.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // kill with signal 0 only checks that the child still exists.
    EXPECT_EQ(::kill(child, 0), 0) << "the child was ended too";
    ::kill(child, SIGKILL);
}

// The forked child is reaped before the call, so its pid names no process.
TEST(KillProcess, AGoneProcessAndAnotherUsersProcessGiveTaskkillsText) {
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    EXPECT_EQ(test::testhost_invoke("kill_process", pid_args(gone)).value("error", ""),
              "ERROR: The process \"" + std::to_string(gone) + "\" not found.\r\n");

    test::TempDir dir;
    // A process of the test's user with no sockets, which another user may not end.
    test::PortOwner roots(dir.path(), "sentinel", {});
    auto answer = ordered_json::parse(test::run_as_nobody(
        {std::getenv("TARNWICK_TESTHOST"), "invoke", "kill_process", pid_args(roots.pid())}));
    EXPECT_EQ(answer.value("error", ""),
              "ERROR: The process with PID " + std::to_string(roots.pid()) +
                  " could not be terminated.\r\nReason: Access is denied.\r\n");
    EXPECT_TRUE(still_running(roots.pid()));
}

// kill(2) would read 0 as the caller's process group and -1 (4294967295) as every process the
// user may signal: run as an unprivileged user in a pid namespace of its own, a sentinel of that
// user in the caller's process group must live through all three.
TEST(KillProcess, NoNumberReachesAWholeGroup) {
    const char* script =
        "sleep 600 & sentinel=$!\n"
        "for pid in 0 1 4294967295; do \"$1\" invoke kill_process \"{\\\"pid\\\":$pid}\"; done\n"
        "if kill -0 \"$sentinel\"; then echo alive; else echo gone; fi\n"
        "kill \"$sentinel\" || true\n";
    // In the new pid namespace, the forked setpriv becomes the shell, so pid 1 is the script
    // itself, now running as an unprivileged user and group.
    auto output = platform::run_tool(
        "unshare",
        {"--pid", "--fork", "--mount-proc", "setpriv", "--reuid=65534", "--regid=65534",
         "--clear-groups", "--", "/bin/sh", "-c", script, "sh", std::getenv("TARNWICK_TESTHOST")});
    ASSERT_TRUE(output.has_value()) << output.error();
    ASSERT_EQ(output->exit_code, 0u) << output->stderr_bytes;
    // kill_process writes one JSON line holding the error text for each refused pid.
    auto error_line = [](const std::string& text) {
        return ordered_json{{"error", text}}.dump() + "\n";
    };
    std::string critical =
        " could not be terminated.\r\nReason: This is critical system process. Taskkill cannot "
        "end this process.\r\n";
    std::string expected = error_line("ERROR: The process with PID 0" + critical) +
                           error_line("ERROR: The process with PID 1" + critical) +
                           error_line("ERROR: The process \"4294967295\" not found.\r\n") +
                           "alive\n";
    // Both critical refusals, the not-found answer and a live sentinel must all appear in the
    // output, in this order.
    EXPECT_EQ(output->stdout_bytes, expected);
}

}  // namespace
}  // namespace tarnwick
