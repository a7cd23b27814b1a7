/*
 * Runs taskkill with argument lists and checks exit code, stdout and stderr byte for byte. The
 * target is a child of the test process, so waitpid can tell whether it died and by which signal.
 * Malformed forms must exit 1 and leave it running, and "/F /PID n" must end it with SIGKILL. A
 * reaped pid, and a thread id of the test process itself, must both come back as not found with
 * exit 128.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/fixtures.h"
#include "support/port_owner.h"

namespace tarnwick {
namespace {

// waitpid with WNOHANG gives 0 only for a child of this process that has not changed state yet. A
// reaped pid, or one that is not a child, gives -1, so this reads false.
bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(Taskkill, RefusesEveryOtherFormAndEndsNothing) {
    test::TempDir dir;
    test::PortOwner sentinel(dir.path(), "sentinel", {});
    std::string pid = std::to_string(sentinel.pid());
    // Each case differs from the one accepted form "/F /PID n": lower-case switches, another
    // order, an extra switch, a sign, blanks, hex, an empty or negative value, or selection by
    // image name.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"/F", "/PID"},
        {"/PID", pid},
        {"/F", pid},
        {"/f", "/pid", pid},
        {"/PID", pid, "/F"},
        {"/F", "/PID", pid, "/T"},
        {"/F", "/T", "/PID", pid},
        {"/F", "/PID", "+" + pid},
        {"/F", "/PID", " " + pid},
        {"/F", "/PID", pid + " "},
        {"/F", "/PID", "0x10"},
        {"/F", "/PID", ""},
        {"/F", "/PID", "-1"},
        {"/F", "/IM", "sentinel"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto output = test::run_stand_in("taskkill", args);
        EXPECT_EQ(output.exit_code, 1u);
        EXPECT_EQ(output.stdout_bytes, "");
        EXPECT_EQ(output.stderr_bytes, "ERROR: Invalid syntax. Usage: taskkill /F /PID n\r\n");
    }
    // Checked once after all cases, so a case that killed the child fails here even if its own
    // output matched.
    EXPECT_TRUE(still_running(sentinel.pid()));
}

TEST(Taskkill, EndsTheProcessWithWindowsWords) {
    test::TempDir dir;
    pid_t pid = 0;
    {
        test::PortOwner owner(dir.path(), "sentinel", {});
        pid = owner.pid();
        auto ended = test::run_stand_in("taskkill", {"/F", "/PID", std::to_string(pid)});
        EXPECT_EQ(ended.exit_code, 0u);
        EXPECT_EQ(ended.stdout_bytes, "SUCCESS: The process with PID " + std::to_string(pid) +
                                          " has been terminated.\r\n");
        EXPECT_EQ(ended.stderr_bytes, "");
        int status = 0;
        // Reaping the child here is what makes its pid unknown for the loop below, since an
        // unreaped zombie is still listed in /proc.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // Gone now (reaped above); a leading zero is kept as written, as taskkill echoes its argument.
    for (const std::string& text : {std::to_string(pid), "0" + std::to_string(pid)}) {
        auto gone = test::run_stand_in("taskkill", {"/F", "/PID", text});
        EXPECT_EQ(gone.exit_code, 128u);
        EXPECT_EQ(gone.stdout_bytes, "");
        EXPECT_EQ(gone.stderr_bytes, "ERROR: The process \"" + text + "\" not found.\r\n");
    }
}

// kill(2) takes a thread's id as well and would end the whole process holding it.
TEST(Taskkill, AThreadIdIsNoProcess) {
    pid_t thread_id = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread thread([&] {
        std::unique_lock lock(mutex);
        thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return thread_id != 0; });
    }
    // The id belongs to a thread of this very test process, still blocked on the condition
    // variable, so ending the process that holds it would end the test run.
    auto output = test::run_stand_in("taskkill", {"/F", "/PID", std::to_string(thread_id)});
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    thread.join();
    EXPECT_EQ(output.exit_code, 128u);
    EXPECT_EQ(output.stderr_bytes,
              "ERROR: The process \"" + std::to_string(thread_id) + "\" not found.\r\n");
}

}  // namespace
}  // namespace tarnwick
