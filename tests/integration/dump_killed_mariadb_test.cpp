#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "integration/own_test_server.h"
#include "services/database/dump.h"
#include "services/database/tool_failure.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The size of the partial file the dump is writing in `dir`, 0 while there is none.
std::uintmax_t partial_size(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().string().ends_with(".part")) return fs::file_size(entry.path(), ec);
    }
    return 0;
}

// The server itself dies (SIGKILL) some MB into the dump of a big table. The dump tool as it is
// says why; the same tool with nothing on its standard error, as seen when its password came from
// an option file, is named with its exit status and the cause. Either way nothing is left.
TEST(DumpOnOwnServer, AServerKilledMidDumpNeverAnswersAnEmptyTextAndLeavesNothing) {
    test::OwnTestServer server;
    test::TempDir dir;
    test::PrivateTempFolder temp;
    // 100 MB: far more than the socket buffers hold, so the kill lands inside the rows.
    auto filled = server.sql(
        "CREATE DATABASE big; USE big; CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(1000)); "
        "INSERT INTO t SELECT seq, REPEAT('x', 1000) FROM seq_1_to_100000;");
    ASSERT_TRUE(filled.has_value()) << filled.error();
    fs::create_directory(dir / "silent");
    test::write_script(dir / "silent" / "mysqldump",
                       "exec /usr/bin/mysqldump \"$@\" 2>/dev/null\n");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct Case {
        std::string name;
        bool silent;
    };
    for (const Case& c : {Case{"the tool's own text", false}, Case{"a silent tool", true}}) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv on_path("PATH", c.silent ? (dir / "silent").string() + ":" + path : path);
        const fs::path result = dir / "dump.sql";
        auto answer = std::async(std::launch::async, [&] {
            return services::backup_databases(server.connection(), {"big"}, result.string());
        });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (partial_size(dir.path()) < (8u << 20) &&
               std::chrono::steady_clock::now() < give_up &&
               answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        }
        ASSERT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "the dump ended before the server was killed";
        server.kill();
        auto dumped = answer.get();

        ASSERT_FALSE(dumped.has_value()) << *dumped;
        const std::string& error = dumped.error();
        if (c.silent) {
            EXPECT_TRUE(error.starts_with("mysqldump ended with exit status ")) << error;
            EXPECT_TRUE(
                error.ends_with(" without an error message. Likely cause: the server "
                                "closed the connection."))
                << error;
        } else {
            EXPECT_NE(error.find("Lost connection"), std::string::npos) << error;
        }
        EXPECT_FALSE(fs::exists(result));
        EXPECT_EQ(partial_size(dir.path()), 0u);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
        EXPECT_EQ(test::count_option_files(), 0u);
        server.restart();
    }
}

// The same silence from a server that still answers: no cause is guessed.
TEST(DumpOnOwnServer, ASilentFailureOfALiveServerNamesTheToolAndItsStatusOnly) {
    const auto* server = test::test_server();
    ASSERT_NE(server, nullptr) << "no test server: run through scripts/test";
    test::TempDir dir;
    fs::create_directory(dir / "bin");
    test::write_script(dir / "bin" / "mysqldump", "exit 2\n");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    test::ScopedEnv on_path("PATH", (dir / "bin").string() + ":" + path);
    auto dumped =
        services::backup_databases(server->connection(), {"mysql"}, (dir / "x.sql").string());
    ASSERT_FALSE(dumped.has_value());
    EXPECT_EQ(dumped.error(), "mysqldump ended with exit status 2 without an error message.");
    EXPECT_FALSE(fs::exists(dir / "x.sql"));
}

}  // namespace
}  // namespace tarnwick
