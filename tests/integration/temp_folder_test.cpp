// The user's temporary folder without XDG_RUNTIME_DIR, when another user has taken its fixed name
// /tmp/tarnwick-UID first: tool runs go on in a private folder of the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A user of this test alone (no passwd entry needed), so its /tmp/tarnwick-UID is free.
unsigned user_of_this_test() { return 61000 + static_cast<unsigned>(::getpid()) % 4000; }

// This user's folders in /tmp: the fixed name and the fallbacks beside it, removed before and
// after.
struct TempFolders {
    unsigned uid;
    std::string fixed = "/tmp/tarnwick-" + std::to_string(uid);
    explicit TempFolders(unsigned user) : uid(user) { remove(); }
    ~TempFolders() { remove(); }
    [[nodiscard]] std::vector<fs::path> fallbacks() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator("/tmp")) {
            if (entry.path().filename().string().starts_with("tarnwick-" + std::to_string(uid) +
                                                             "-"))
                found.push_back(entry.path());
        }
        return found;
    }
    void remove() const {
        std::error_code ignored;
        fs::remove_all(fixed, ignored);
        for (const auto& dir : fallbacks()) fs::remove_all(dir, ignored);
    }
};

platform::ProcessOutput run_as(unsigned uid, std::vector<std::string> command) {
    std::vector<std::string> args = {"--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid),
                                     "--clear-groups",
                                     "env",
                                     "-u",
                                     "XDG_RUNTIME_DIR"};
    args.insert(args.end(), command.begin(), command.end());
    auto result = platform::run_tool("setpriv", args);
    if (!result) throw std::runtime_error("cannot start setpriv: " + result.error());
    return *result;
}

TEST(UserTempFolder, AnotherUsersFolderOfItsNameStopsNoToolRun) {
    const auto* server = test::test_server();
    ASSERT_NE(server, nullptr) << "no test server: run through scripts/test";
    const char* host = std::getenv("TARNWICK_TESTHOST");
    ASSERT_NE(host, nullptr);
    unsigned uid = user_of_this_test();
    TempFolders folders(uid);

    // Another user (nobody) takes the name first, as anyone may in /tmp.
    auto taken = run_as(65534, {"mkdir", "-m700", folders.fixed});
    ASSERT_EQ(taken.exit_code, 0) << taken.stderr_bytes;

    // The user lists the databases twice: the client's option file goes to a private folder of
    // the user's, the same one both times, and is gone afterwards.
    for (int run = 0; run < 2; ++run) {
        auto listed =
            run_as(uid, {host, "invoke", "list_databases", server->connection_args().dump()});
        ASSERT_EQ(listed.exit_code, 0) << listed.stderr_bytes;
        auto answer = ordered_json::parse(listed.stdout_bytes);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_TRUE(answer["ok"].is_array());
        auto fallbacks = folders.fallbacks();
        ASSERT_EQ(fallbacks.size(), 1u) << run;
        struct stat info {};
        ASSERT_EQ(::lstat(fallbacks[0].c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, uid);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_TRUE(fs::is_empty(fallbacks[0]));
    }
    // The other user's folder stays as it was.
    struct stat info {};
    ASSERT_EQ(::lstat(folders.fixed.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_TRUE(fs::is_empty(folders.fixed));
}

}  // namespace
}  // namespace tarnwick
