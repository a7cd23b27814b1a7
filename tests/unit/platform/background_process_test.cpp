/*
 * Exercises BackgroundProcess. `start` launches a program with arguments, an output file and an
 * optional conversation pipe. The cases then check `wait_for`, which returns an exit code or
 * nullopt once its bound passes, line-by-line talk through say/read_line/end_input, terminate and
 * kill, killing and reaping when the object is destroyed, the child ending with the thread that
 * started it, and the system's text when a start fails. Process presence is read from /proc, so
 * the tests assume Linux.
 */
#include "platform/background_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "support/fixtures.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// /proc/<pid> remains for a zombie, so false here means the child was reaped as well as ended.
bool process_exists(std::int64_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

TEST(BackgroundProcess, RunsWithItsArgumentsAndNullInputAndWritesItsOutputToAPrivateFile) {
    test::TempDir dir;
    fs::path out = dir / "out.log";
    // The descriptors the child holds: the three standard ones alone, whatever this process has
    // open.
    int held = ::open("/dev/null", O_RDONLY);
    auto process = BackgroundProcess::start(
        {.program = "/bin/sh",
         .args = {"-c", "printf '%s|' \"$@\"; cat; ls /proc/$$/fd; echo oops >&2; exit 3", "sh",
                  "a b", "", "c\"d"},
         .output_file = out});
    ::close(held);
    ASSERT_TRUE(process.has_value()) << process.error();
    EXPECT_GT(process->pid(), 0);
    EXPECT_EQ(process->wait_for(milliseconds(60'000)), 3u);
    EXPECT_EQ(test::read_file(out), "a b||c\"d|0\n1\n2\noops\n");
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    // The output file is readable and writable by the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Asked again once it has ended, the answer stays.
    EXPECT_EQ(process->wait_for(milliseconds(0)), 3u);
}

TEST(BackgroundProcess, AConversationAnswersLineByLineAndEndsWithItsInput) {
    test::TempDir dir;
    auto process = BackgroundProcess::start(
        {.program = "/bin/sh",
         .args = {"-c", "while read line; do echo \"got $line\"; done; echo bye >&2"},
         .output_file = dir / "err.log",
         .conversation = true});
    ASSERT_TRUE(process.has_value()) << process.error();
    // "a\nb" completes only one line, so "b" stays unanswered until its newline is sent.
    EXPECT_TRUE(process->say("a\nb"));
    EXPECT_EQ(process->read_line(milliseconds(60'000)), "got a");
    // Half a line is no answer yet.
    EXPECT_EQ(process->read_line(milliseconds(50)), std::nullopt);
    EXPECT_TRUE(process->say("\n"));
    EXPECT_EQ(process->read_line(milliseconds(60'000)), "got b");
    process->end_input();
    // Once input ends, the loop stops and stdout closes, so read_line reports the end as nullopt.
    // Only stderr reached err.log.
    EXPECT_EQ(process->read_line(milliseconds(60'000)), std::nullopt);
    EXPECT_EQ(process->wait_for(milliseconds(60'000)), 0u);
    EXPECT_EQ(test::read_file(dir / "err.log"), "bye\n");
    // Writing to a child that has gone fails, and ends nothing here.
    EXPECT_FALSE(process->say("more\n"));
}

TEST(BackgroundProcess, WaitsOnlyWithinItsBoundAndEndsTheChildWhenAsked) {
    struct Case {
        const char* name;
        void (*end)(BackgroundProcess&);
        std::uint32_t code;
    };
    // A child ended by a signal reports 128 plus the signal number: 143 for SIGTERM and 137 for
    // SIGKILL.
    const std::vector<Case> cases{
        {"terminate", [](BackgroundProcess& p) { p.terminate(); }, 128u + SIGTERM},
        {"kill", [](BackgroundProcess& p) { p.kill(); }, 128u + SIGKILL},
    };
    for (const auto& c : cases) {
        auto process =
            BackgroundProcess::start({.program = "/bin/sleep", .args = {"600"}, .output_file = {}});
        ASSERT_TRUE(process.has_value()) << process.error();
        auto started = std::chrono::steady_clock::now();
        // A still-running child gives nullopt, and only after the full 100 ms has passed.
        EXPECT_EQ(process->wait_for(milliseconds(100)), std::nullopt) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(100)) << c.name;
        c.end(*process);
        EXPECT_EQ(process->wait_for(milliseconds(60'000)), c.code) << c.name;
        EXPECT_FALSE(process_exists(process->pid())) << c.name;
    }
}

// The move carries the pid to `moved`. Leaving the scope destroys both objects, and the child is
// gone entirely rather than left as a zombie.
TEST(BackgroundProcess, AChildStillRunningIsKilledAndReapedWithItsObject) {
    std::int64_t pid = 0;
    {
        auto process =
            BackgroundProcess::start({.program = "/bin/sleep", .args = {"600"}, .output_file = {}});
        ASSERT_TRUE(process.has_value()) << process.error();
        pid = process->pid();
        auto moved = std::move(*process);
        EXPECT_EQ(moved.pid(), pid);
        EXPECT_TRUE(process_exists(pid));
    }
    // Reaped, not left a zombie: no such process at all.
    EXPECT_FALSE(process_exists(pid));
}

TEST(BackgroundProcess, AChildEndsWithTheThreadThatStartedIt) {
    std::int64_t pid = 0;
    // Kept past the thread, which ends without a wait, as if the program ended beneath it.
    static std::optional<BackgroundProcess> kept;
    std::thread([&] {
        auto process =
            BackgroundProcess::start({.program = "/bin/sleep", .args = {"600"}, .output_file = {}});
        ASSERT_TRUE(process.has_value()) << process.error();
        pid = process->pid();
        kept.emplace(std::move(*process));
    }).join();
    ASSERT_GT(pid, 0);
    bool gone = false;
    // Polls for up to 600 × 10 ms, six seconds. A gone child either has no stat file (read as
    // empty) or shows state 'Z', the character after the ") " that ends the command name, since
    // nothing here reaps it.
    for (int i = 0; i < 600 && !gone; ++i) {
        std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
        auto state = stat.find(") ");
        gone = stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
        if (!gone) std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(BackgroundProcess, AProgramThatCannotStartGivesTheSystemsText) {
    test::TempDir dir;
    test::write_file(dir / "not executable", "#!/bin/sh\n");
    struct Case {
        fs::path program;
        std::string error;
    };
    // A missing program reports errno 2. A file without execute permission reports errno 13. Both
    // use the "(os error N)" form.
    const std::vector<Case> cases{
        {dir / "missing", "No such file or directory (os error 2)"},
        {dir / "not executable", "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        auto process =
            BackgroundProcess::start({.program = c.program, .args = {}, .output_file = {}});
        ASSERT_FALSE(process.has_value()) << c.program;
        EXPECT_EQ(process.error(), c.error);
    }
}

}  // namespace
}  // namespace tarnwick::platform
