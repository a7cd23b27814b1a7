// A tool the program runs ends with the program, also when the program is killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/fixtures.h"

// The test's own environment, copied below with its PATH entry replaced.
extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool ended(pid_t pid) {
    // The process state is the field after the ") " that closes the command name, which may itself
    // hold spaces; an empty read counts as the process being gone.
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto state = stat.find(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
}

template <typename Done>
bool wait_until(Done done, std::chrono::seconds bound) {
    // Polls every 20 ms and answers whether `done` came true before `bound` passed.
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ChildTools, EndWhenTheProgramIsKilled) {
    // A client that tells its pid and then only waits, as a dump of a large database would.
    test::TempDir dir;
    fs::create_directory(dir / "bin");
    const std::string pid_file = (dir / "tool.pid").string();
    // The pid is written to a ".new" name and then moved into place, so once the file exists it
    // already holds the whole pid.
    test::write_script(dir / "bin" / "mysql", "echo $$ > '" + pid_file + ".new'\nmv '" + pid_file +
                                                  ".new' '" + pid_file + "'\nexec sleep 1000\n");
    // The script's folder comes first, so the program finds this `mysql` before any real one.
    std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
    std::string path_entry = "PATH=" + path;
    std::vector<char*> env;
    // Every inherited PATH entry is dropped, so the child gets only the one built above.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("PATH=")) env.push_back(*entry);
    }
    env.push_back(path_entry.data());
    env.push_back(nullptr);
    const char* host = std::getenv("TARNWICK_TESTHOST");
    ASSERT_NE(host, nullptr);
    const char* argv[] = {host, "invoke", "list_databases",
                          R"({"host":"127.0.0.1","port":9,"user":"root","password":""})", nullptr};
    pid_t program = 0;
    ASSERT_EQ(::posix_spawn(&program, host, nullptr, nullptr, const_cast<char**>(argv), env.data()),
              0);

    bool started = wait_until([&] { return fs::exists(pid_file); }, std::chrono::seconds(60));
    // On timeout the program is killed and reaped, so it does not outlive the test.
    if (!started) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    }
    ASSERT_TRUE(started) << "the tool never ran";
    pid_t tool = std::stoi(test::read_file(pid_file));
    // The tool must still be running before the kill, so its end afterwards comes from the
    // program's death.
    ASSERT_FALSE(ended(tool));

    ::kill(program, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    // Killed outright rather than exiting by itself, so none of the program's own cleanup ran.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    bool tool_ended = wait_until([&] { return ended(tool); }, std::chrono::seconds(10));
    // A tool that outlived the program is killed, so its `sleep 1000` does not linger after the
    // test.
    if (!tool_ended) ::kill(tool, SIGKILL);
    EXPECT_TRUE(tool_ended) << "the tool outlived the program";
}

}  // namespace
}  // namespace tarnwick
