#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

platform::ProcessOutput robocopy(const std::vector<std::string>& args) {
    return test::run_stand_in("robocopy", args);
}

// Arguments go out in the order /E, /MT, /R, /W; a swapped /W and /R is one of the fatal cases
// below.
platform::ProcessOutput robocopy(const fs::path& source, const fs::path& target,
                                 const std::string& retries = "/R:0",
                                 const std::string& threads = "/MT:8",
                                 const std::string& wait = "/W:0") {
    return robocopy({source.string(), target.string(), "/E", threads, retries, wait});
}

// A run of the stand-in under way in a thread of its own, watched through /proc.
class RunningCopy {
  public:
    // thread_ is declared last, so output_ and pid_ are constructed before the thread starts
    // writing output_.
    RunningCopy(const fs::path& source, const fs::path& target, std::string threads,
                std::string retries, std::string wait)
        : thread_([=, this] { output_ = robocopy(source, target, retries, threads, wait); }) {}
    // Joining here keeps an ASSERT that returns early from destroying a joinable thread, which
    // would call std::terminate.
    ~RunningCopy() {
        if (thread_.joinable()) thread_.join();
    }
    // Call at most once: a second join on the finished thread throws.
    platform::ProcessOutput finish() {
        thread_.join();
        return output_;
    }
    // The system calls its threads are in now (by number), the main thread included.
    std::vector<long> thread_calls() {
        // The PID is looked up until found and then cached; 0 means the child has not been seen
        // yet.
        if (pid_ == 0) pid_ = find_child("robocopy");
        std::vector<long> calls;
        if (pid_ == 0) return calls;
        std::error_code error;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
            std::ifstream syscall(task.path() / "syscall");
            long number = -1;
            // The file starts with the call number; a thread that is running reads "running",
            // which fails to parse and is skipped.
            if (syscall >> number) calls.push_back(number);
        }
        return calls;
    }
    // Waits, up to a bound, until `done` holds for the threads' calls; answers the last ones seen.
    template <typename Done>
    std::vector<long> wait_for(Done done) {
        std::vector<long> calls;
        // 3000 rounds of 10 ms bound the wait at about 30 seconds.
        for (int i = 0; i < 3000; ++i) {
            calls = thread_calls();
            if (done(calls)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return calls;
    }

  private:
    // Scans the numeric /proc entries for a process whose parent is this test and whose command
    // name matches. A stat line reads "pid (comm) state ppid ...", so the name lies between " ("
    // and the last ") ", even if it contains parentheses. std::stol reads the leading PID.
    static pid_t find_child(const std::string& name) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string id = entry.path().filename().string();
            if (id.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            auto open = text.find(" ("), close = text.rfind(") ");
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid() && text.substr(open + 2, close - open - 2) == name)
                return static_cast<pid_t>(std::stol(text));
        }
        return 0;
    }

    platform::ProcessOutput output_;
    pid_t pid_ = 0;
    std::thread thread_;
};

long count_of(const std::vector<long>& calls, long number) {
    return std::count(calls.begin(), calls.end(), number);
}

// Every entry below `root` by relative path: "dir" for folders, the content for files.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root).string();
        entries[relative] = entry.is_directory() ? "dir" : test::read_file(entry.path());
    }
    return entries;
}

// Covers empty folders, names with spaces, three levels of nesting, an empty file and a binary
// file.
void make_source(const fs::path& root) {
    fs::create_directories(root / "nested folder" / "deeper" / "deepest");
    fs::create_directories(root / "empty folder");
    fs::create_directories(root / "nested folder" / "empty inside");
    // The explicit length of 10 keeps the leading NUL along with 0x01, 0xff and " binary".
    test::write_file(root / "top.ibd", std::string("\0\x01\xff binary", 10));
    test::write_file(root / "nested folder" / "a file.frm", "frm");
    test::write_file(root / "nested folder" / "deeper" / "deepest" / "db.opt", "opt");
    test::write_file(root / "empty.txt", "");
}

TEST(Robocopy, CopiesTheWholeTreeAndAnswersWithRobocopysBits) {
    test::TempDir dir;
    make_source(dir / "source");
    fs::path target = dir / "new" / "target folder";

    // Exit bits: 1 means files were copied, 2 means extra entries exist in the target; 0 means
    // nothing was done.
    auto first = robocopy(dir / "source", target);
    EXPECT_EQ(first.exit_code, 1u) << first.stderr_bytes;
    EXPECT_EQ(tree(target), tree(dir / "source"));

    auto again = robocopy(dir / "source", target);
    EXPECT_EQ(again.exit_code, 0u) << "nothing changed, nothing copied";

    // /E without /PURGE leaves extras in place, and they raise bit 2.
    test::write_file(target / "nested folder" / "theirs.txt", "kept");
    fs::create_directory(target / "their folder");
    auto extras = robocopy(dir / "source", target);
    EXPECT_EQ(extras.exit_code, 2u);
    EXPECT_EQ(test::read_file(target / "nested folder" / "theirs.txt"), "kept");
    EXPECT_TRUE(fs::is_directory(target / "their folder"));

    test::write_file(dir / "source" / "top.ibd", "changed and longer");
    auto changed = robocopy(dir / "source", target);
    // 3 is 1|2: the changed file was copied and the extras are still there.
    EXPECT_EQ(changed.exit_code, 3u);
    EXPECT_EQ(test::read_file(target / "top.ibd"), "changed and longer");
    EXPECT_EQ(changed.stderr_bytes, "");
}

TEST(Robocopy, CopiesManyFilesWithOneOrManyThreads) {
    for (const char* threads : {"/MT:1", "/MT:32"}) {
        test::TempDir dir;
        // 200 files spread over 7 folders, with file i holding i*37 bytes: file 0 is empty and
        // file 199 has 7363 bytes.
        for (int i = 0; i < 200; ++i) {
            fs::create_directories(dir / "source" / std::to_string(i % 7));
            test::write_file(dir / "source" / std::to_string(i % 7) / ("file " + std::to_string(i)),
                             std::string(i * 37, 'a' + i % 26));
        }
        auto output = robocopy(dir / "source", dir / "target", "/R:0", threads);
        EXPECT_EQ(output.exit_code, 1u) << threads;
        EXPECT_EQ(tree(dir / "target"), tree(dir / "source")) << threads;
    }
}

TEST(Robocopy, FilesThatCannotBeCopiedAreRetriedThenReported) {
    test::TempDir dir;
    make_source(dir / "source");
    fs::create_symlink(dir / "nowhere", dir / "source" / "broken link");
    fs::create_directories(dir / "target" / "empty.txt");  // a folder where the source has a file

    // Two entries cannot be copied: a symlink to a missing file, and a file whose target path is
    // taken by a folder. 9 is 8|1, failures plus copied files.
    auto output = robocopy(dir / "source", dir / "target", "/R:2");
    EXPECT_EQ(output.exit_code, 9u);  // the other files were copied
    std::string errors = output.stderr_bytes;
    std::size_t retries = 0;
    for (auto at = errors.find("Retrying"); at != std::string::npos;
         at = errors.find("Retrying", at + 1))
        ++retries;
    EXPECT_EQ(retries, 2u) << errors;
    EXPECT_NE(errors.find("broken link"), std::string::npos) << errors;
    EXPECT_NE(errors.find("empty.txt"), std::string::npos) << errors;
    EXPECT_EQ(test::read_file(dir / "target" / "nested folder" / "a file.frm"), "frm");
}

TEST(Robocopy, BadArgumentsAndUnusableFoldersAreFatal) {
    test::TempDir dir;
    make_source(dir / "source");
    test::write_file(dir / "a file", "x");
    std::string source = (dir / "source").string();
    std::string target = (dir / "target").string();
    // Each case differs from the valid form by one thing: missing flags, /PURGE, /MIR, zero or
    // non-numeric threads, negative retries, swapped /W and /R, or a source or target that is
    // missing, a file, or below a file.
    const std::vector<std::vector<std::string>> cases{
        {source, target},
        {source, target, "/E", "/MT:8", "/R:0"},
        {source, target, "/E", "/MT:8", "/R:0", "/W:0", "/PURGE"},
        {source, target, "/MIR", "/MT:8", "/R:0", "/W:0"},
        {source, target, "/E", "/MT:0", "/R:0", "/W:0"},
        {source, target, "/E", "/MT:x", "/R:0", "/W:0"},
        {source, target, "/E", "/MT:8", "/R:-1", "/W:0"},
        {source, target, "/E", "/MT:8", "/W:0", "/R:0"},
        {(dir / "missing").string(), target, "/E", "/MT:8", "/R:0", "/W:0"},
        {(dir / "a file").string(), target, "/E", "/MT:8", "/R:0", "/W:0"},
        {source, (dir / "a file" / "below").string(), "/E", "/MT:8", "/R:0", "/W:0"},
    };
    for (const auto& args : cases) {
        auto output = robocopy(args);
        EXPECT_EQ(output.exit_code, 16u) << testing::PrintToString(args);
        EXPECT_NE(output.stderr_bytes.find("ERROR"), std::string::npos)
            << testing::PrintToString(args);
    }
    // No case creates the target, so every check runs before anything is written.
    EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(Robocopy, CopiesWithTheNumberOfThreadsItIsGiven) {
    for (unsigned threads : {1u, 3u}) {
        test::TempDir dir;
        fs::create_directories(dir / "source");
        fs::create_directories(dir / "target");
        // Every target is a pipe, so each copy waits in its open until the test reads it.
        std::vector<fs::path> pipes;
        // Twice as many files as threads, so copies are still queued once every thread is blocked
        // in its open.
        for (unsigned i = 0; i < 2 * threads; ++i) {
            std::string name = "file " + std::to_string(i);
            test::write_file(dir / "source" / name, "content " + std::to_string(i));
            pipes.push_back(dir / "target" / name);
            ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0600), 0);
        }
        RunningCopy copy(dir / "source", dir / "target", "/MT:" + std::to_string(threads), "/R:0",
                         "/W:0");
        auto calls = copy.wait_for(
            [&](const auto& now) { return count_of(now, SYS_openat) >= long(threads); });
        EXPECT_EQ(count_of(calls, SYS_openat), long(threads)) << "copying threads";
        EXPECT_EQ(calls.size(), threads + 1) << "the copying threads and the main one";

        // Opened for writing too, so no pipe reads as ended before its copy has written to it.
        std::vector<std::string> received(pipes.size());
        std::vector<pollfd> fds;
        for (const auto& pipe : pipes)
            fds.push_back({::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC), POLLIN, 0});
        auto expected = [](std::size_t i) { return "content " + std::to_string(i); };
        // Loops until every pipe has delivered its content; a poll that times out after 30 s fails
        // the test.
        for (std::size_t open = fds.size(); open > 0;) {
            ASSERT_GT(::poll(fds.data(), fds.size(), 30'000), 0);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || (fds[i].revents & POLLIN) == 0) continue;
                char buffer[256];
                ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) received[i].append(buffer, std::size_t(got));
                // A pipe is closed once it holds its expected length, and from then on it is
                // skipped.
                if (received[i].size() >= expected(i).size()) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        auto output = copy.finish();
        EXPECT_EQ(output.exit_code, 1u) << output.stderr_bytes;
        for (std::size_t i = 0; i < pipes.size(); ++i) EXPECT_EQ(received[i], expected(i));
    }
}

TEST(Robocopy, WaitsTheGivenSecondsBeforeARetry) {
    test::TempDir dir;
    fs::create_directories(dir / "source");
    // Missing at the first attempt, there once the copy waits to retry.
    fs::create_symlink(dir / "appears later", dir / "source" / "late.ibd");
    RunningCopy copy(dir / "source", dir / "target", "/MT:1", "/R:1", "/W:3");
    // Either sleep call counts, since the wait may use nanosleep or clock_nanosleep.
    auto calls = copy.wait_for([](const auto& now) {
        return count_of(now, SYS_clock_nanosleep) + count_of(now, SYS_nanosleep) > 0;
    });
    EXPECT_GT(count_of(calls, SYS_clock_nanosleep) + count_of(calls, SYS_nanosleep), 0)
        << "a thread sleeping before its retry";
    // The file is created during the wait, so the single retry (/R:1) finds it through the symlink
    // and the run exits with 1.
    test::write_file(dir / "appears later", "data");
    auto output = copy.finish();
    EXPECT_EQ(output.exit_code, 1u) << output.stderr_bytes;
    EXPECT_EQ(test::read_file(dir / "target" / "late.ibd"), "data");
    EXPECT_NE(output.stderr_bytes.find("Waiting 3 seconds"), std::string::npos)
        << output.stderr_bytes;
}

}  // namespace
}  // namespace tarnwick
