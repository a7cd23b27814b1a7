/*
 * Exercises the data template that private database servers start from. The first server start
 * makes a template folder in the per-test cache, and later servers and backup verifications copy
 * it, so its initialiser log and manifest keep the same file version across uses. A damaged or
 * untrusted template (a missing or extra file, another version, loose permissions, another owner,
 * or a symlink inside it or in its place) is made again, and what the links lead to is left as it
 * was. Starts that race, from threads and then from separate processes, must all succeed and leave
 * one template. The fixture points XDG_CACHE_HOME at a fresh folder and gives each test its own
 * temporary folder for servers.
 */
#include "services/database/data_template.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include "integration/private_servers.h"
#include "platform/files.h"
#include "services/database/private_server.h"
#include "services/database/verify.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// An unset PATH is searched as empty. Throwing here makes the fixture's construction fail when no
// server program is found.
services::ServerPrograms real_programs() {
    const char* path = std::getenv("PATH");
    auto programs = services::find_server_programs(path ? path : "");
    if (!programs) throw std::runtime_error("no server program on PATH");
    return *programs;
}

// Everything beneath `root` with its size, links as links: what shows that nothing was touched.
std::string listing(const fs::path& root) {
    std::string text;
    // The iterator does not follow directory symlinks by default, so a link is listed with its
    // target but nothing behind it is walked.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        text += entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            // Records the target text, so a changed target shows as a changed line.
            text += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            // Only regular files get a size; folders get their path alone.
            text += " " + std::to_string(entry.file_size());
        }
        text += "\n";
    }
    return text;
}

// Each test keeps its templates in a cache folder of its own, and its private servers in a
// temporary folder of its own.
class DataTemplate : public ::testing::Test {
  protected:
    // `cache_env_` points XDG_CACHE_HOME at `cache_`, so the templates' folder lies beneath this
    // test's own temporary folder.
    fs::path home() const { return cache_.path() / "com.tarnwick.app"; }
    // The names in the templates' folder: the template alone once nothing is being made.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(home()))
            found.push_back(entry.path().filename().string());
        // Sorted so comparisons do not depend on directory order.
        std::ranges::sort(found);
        return found;
    }
    fs::path the_template() const {
        auto found = names();
        // Any count but one throws with the folder's listing, so a leftover beside the template
        // shows in the failure.
        if (found.size() != 1) throw std::runtime_error("not one template: " + listing(home()));
        return home() / found.front();
    }
    // Starts a server from the template and shows that it answers; its own folder never holds an
    // initialisation's log.
    void start_and_ask() {
        auto server = services::start_private_server(programs_);
        ASSERT_TRUE(server.has_value()) << server.error();
        // Each server started here must have come from the template rather than from a fresh
        // initialisation.
        EXPECT_TRUE(server->from_template());
        EXPECT_EQ(fs::exists(server->folder() / "initialise.log"), false);
        auto answer =
            services::run_mysql_tool("mysql", server->connection(), {"-N", "-e", "SELECT 1"});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, "1\n");
        server->stop();
    }

    test::TempDir cache_;
    // Members are initialised in declaration order, so `cache_` exists before its path is read
    // here, and the variable is set before `programs_` and any server start.
    test::ScopedEnv cache_env_{"XDG_CACHE_HOME", cache_.path().string()};
    test::PrivateTempFolder temp_;
    // Throws during fixture construction when PATH has no server program.
    services::ServerPrograms programs_ = real_programs();
};

TEST_F(DataTemplate, IsMadeOnceAndEveryLaterServerAndVerificationCopiesIt) {
    start_and_ask();
    fs::path made = the_template();
    // `rfind` at position 0 tests only whether the name starts with the prefix.
    EXPECT_EQ(made.filename().string().rfind("verify-template-", 0), 0u) << made;
    // Both the template and the folder that holds it must be private.
    EXPECT_TRUE(platform::is_private_folder(made));
    EXPECT_TRUE(platform::is_private_folder(home()));
    // What identifies this making: its initialiser's log and its manifest, left as they are by
    // every later use.
    auto log = platform::file_version(made / "initialise.log");
    auto manifest = platform::file_version(made / "manifest.json");
    ASSERT_TRUE(log && manifest);
    // The redo log is made at its full size, but the template keeps only what was written of it.
    EXPECT_EQ(fs::file_size(made / "data" / "ib_logfile0"), 512u << 20);
    struct stat info {};
    ASSERT_EQ(::stat((made / "data" / "ib_logfile0").c_str(), &info), 0);
    // `st_blocks` counts 512-byte units, so this requires under 64 MiB actually allocated: the
    // file is sparse past what was written.
    EXPECT_LT(info.st_blocks * 512, 64 << 20);

    // The second start must copy the existing template, which the checks below confirm by its
    // unchanged log and manifest.
    start_and_ask();

    // A two-table dump verifies as before, and twice alike.
    test::TempDir dir;
    test::write_file(dir / "two.sql",
                     "CREATE TABLE a (id INT PRIMARY KEY);\nINSERT INTO a VALUES (1),(2);\n"
                     "CREATE TABLE b (name VARCHAR(10));\nINSERT INTO b VALUES ('x');\n"
                     "-- Dump completed on 2026-01-01  0:00:00\n");
    // Two rounds, so the second also restores from the unchanged template and must report the same
    // two tables.
    for (int round = 0; round < 2; ++round) {
        auto result = services::verify_backup_task({"127.0.0.1", 1, "nobody", "", ""},
                                                   (dir / "two.sql").string(),
                                                   std::chrono::system_clock::now());
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->success) << result->message;
        EXPECT_EQ(result->tables_count, 2u);
        EXPECT_EQ(result->message, "Verification successful. Restored 2 tables.");
    }
    // Same folder and same versions of the log and manifest: neither verification remade the
    // template.
    EXPECT_EQ(the_template(), made);
    EXPECT_EQ(platform::file_version(made / "initialise.log"), log);
    EXPECT_EQ(platform::file_version(made / "manifest.json"), manifest);
    // Every server and verification cleaned up its folder in the temporary folder.
    EXPECT_EQ(test::private_server_leftovers(temp_.path()), std::vector<std::string>{});
}

TEST_F(DataTemplate, ATemplateThatCannotBeTrustedIsMadeAgainAndWhatALinkLeadsToIsUntouched) {
    start_and_ask();
    const fs::path made = the_template();
    // Kept so the version case can write a manifest that differs only in its version text.
    const std::string manifest_text = test::read_file(made / "manifest.json");
    test::TempDir outside;
    // The outside file that the link cases point at. It must still read "keep" after each remake.
    test::write_file(outside / "precious", "keep");

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases{
        {"no manifest", [](const fs::path& t) { fs::remove(t / "manifest.json"); }},
        {"a file cut short",
         [](const fs::path& t) { fs::resize_file(t / "data" / "ibdata1", 1 << 20); }},
        {"a file missing", [](const fs::path& t) { fs::remove(t / "data" / "aria_log_control"); }},
        {"a file too many", [](const fs::path& t) { test::write_file(t / "data" / "extra", "x"); }},
        {"a folder missing", [](const fs::path& t) { fs::remove_all(t / "data" / "sys"); }},
        {"another version",
         [&](const fs::path& t) {
             std::string text = manifest_text;
             // The searched text is 12 characters long, so `at + 12` lies just after the value's
             // opening quote, and the insert prefixes the version.
             auto at = text.find("\"version\": \"");
             // In a void lambda, a failed ASSERT returns from the lambda only, not from the test.
             ASSERT_NE(at, std::string::npos);
             text.insert(at + 12, "10.0.0 ");
             fs::remove(t / "manifest.json");
             test::write_file(t / "manifest.json", text);
         }},
        {"open to others",
         [](const fs::path& t) {
             // Adds read and execute for group and others, so the folder is no longer private.
             fs::permissions(t, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
         }},
        {"another user's",
         [](const fs::path& t) { ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0); }},
        {"a link inside",
         [&](const fs::path& t) {
             // A data file becomes a link to `precious`, so any remake that wrote through the link
             // would change it.
             fs::remove(t / "data" / "aria_log_control");
             fs::create_symlink(outside / "precious", t / "data" / "aria_log_control");
         }},
        // A good template elsewhere, and a link to it in the template's place.
        {"a link in its place",
         [&](const fs::path& t) {
             // The real template moves outside and a link takes its path. The planted copy's
             // listing must survive the remake unchanged.
             fs::rename(t, outside / "planted");
             fs::create_directory_symlink(outside / "planted", t);
         }},
    };
    for (const auto& c : cases) {
        // A mark of the template as it was: a template made again has none.
        test::write_file(made / "old", "");
        c.damage(made);
        // Taken after the damage, so only the link-in-place case records a listing to compare.
        std::string planted = fs::exists(outside / "planted") ? listing(outside / "planted") : "";

        start_and_ask();

        // One entry under the original name: the remake replaced the damaged template in place and
        // left nothing beside it.
        EXPECT_EQ(names(), std::vector<std::string>{made.filename().string()}) << c.name;
        EXPECT_TRUE(platform::is_private_folder(made)) << c.name;
        EXPECT_FALSE(fs::exists(made / "old")) << c.name;
        EXPECT_EQ(test::read_file(outside / "precious"), "keep") << c.name;
        if (!planted.empty()) {
            EXPECT_EQ(listing(outside / "planted"), planted) << c.name;
            // Removed so that the next case's existence check finds no planted folder.
            fs::remove_all(outside / "planted");
        }
        // And it is used as it is from then on.
        auto manifest = platform::file_version(made / "manifest.json");
        start_and_ask();
        EXPECT_EQ(platform::file_version(made / "manifest.json"), manifest) << c.name;
    }
}

TEST_F(DataTemplate, ServersAndProgramsStartingAtOnceAllStartAndLeaveOneTemplate) {
    // Threads of one process, then processes of their own, each round with no template yet.
    test::TempDir dir;
    test::write_file(dir / "one.sql",
                     "CREATE TABLE t (id INT);\n-- Dump completed on 2026-01-01\n");
    for (bool processes : {false, true}) {
        // With an error code, a missing folder does not throw, and each round begins with no
        // template.
        std::error_code ignored;
        fs::remove_all(home(), ignored);
        // One slot per thread. Each thread writes only its own slot, and the vector is never
        // resized, so the references stay valid without a lock.
        std::vector<std::string> failures(3);
        std::vector<std::thread> threads;
        for (auto& failure : failures) {
            // `processes` is copied into the thread; `failure` is taken by reference to this
            // thread's slot.
            threads.emplace_back([&, processes] {
                if (processes) {
                    auto args = nlohmann::ordered_json{{"host", "127.0.0.1"},
                                                       {"port", 1},
                                                       {"user", "nobody"},
                                                       {"password", ""},
                                                       {"filePath", (dir / "one.sql").string()}};
                    // Runs the verification in a separate host process, so the template is raced
                    // across processes as well as threads.
                    auto answer = test::testhost_invoke("verify_backup", args.dump());
                    // A reply without "ok", or with a count other than one table, is kept whole as
                    // the failure.
                    if (!answer.contains("ok") || answer["ok"]["tables_count"] != 1)
                        failure = answer.dump();
                    return;
                }
                auto server = services::start_private_server(programs_);
                if (!server) failure = server.error();
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& failure : failures) EXPECT_EQ(failure, "") << processes;
        // Several makers at once must still leave one entry, which the listing shows if not.
        ASSERT_EQ(names().size(), 1u) << listing(home());
        EXPECT_TRUE(platform::is_private_folder(the_template()));
    }
    // No private server folders remain once every round is done.
    EXPECT_EQ(test::private_server_leftovers(temp_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick
