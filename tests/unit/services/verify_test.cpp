/*
 * Tests that verifying a backup runs its steps in a fixed order against a fake client and turns
 * each outcome into a result or an error. The order is: create the sandbox, ensure it exists, load
 * the file, count its tables, then drop it. A drop follows every load attempt, including a failed
 * one. The checks read back the exact sequence of runs the fixture logged. Only a failed or
 * impossible sandbox creation comes back as an error, and then nothing after the create runs.
 */
#include "services/database/verify.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

// A client that logs each run's statement (or "load" for the file run) and answers as told by
// FAKE_CREATE_EXIT and FAKE_LOAD_EXIT. It is alone on PATH, with no server program beside it, so
// verification uses a sandbox on the server the connection values name.
class FakeClient : public ::testing::Test {
  protected:
    // The script's `for last; do :; done` loop leaves the final argument in $last. Runs containing
    // --help are ignored and not logged. Runs containing ' -- ' count as the file load. Every
    // other run logs $last, fails on CREATE DATABASE when FAKE_CREATE_EXIT is non-zero, and prints
    // ' 12 ' for a SELECT so the table count reads as 12.
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "bin");
        std::string log = (dir_ / "runs.log").string();
        test::write_script(
            dir_ / "bin" / "mysql",
            "for last; do :; done\n"
            "case \"$*\" in\n"
            "  *--help*) ;;\n"  // the load's question for the client's switch
            "  *' -- '*) echo load >> '" +
                log +
                "'\n"
                "    [ \"${FAKE_LOAD_EXIT:-0}\" = 0 ] || { echo 'ERROR 1064 at line 2' >&2; exit "
                "\"$FAKE_LOAD_EXIT\"; };;\n"
                "  *) printf '%s\\n' \"$last\" >> '" +
                log +
                "'\n"
                "    case \"$last\" in 'CREATE DATABASE `'*) [ \"${FAKE_CREATE_EXIT:-0}\" = 0 ] || "
                "{ echo denied >&2; exit 1; };; esac\n"
                "    case \"$last\" in SELECT*) echo ' 12 ';; esac;;\n"
                "esac\n");
        // Saved so TearDown can put PATH back; while a test runs, PATH holds only the bin folder.
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", (dir_ / "bin").c_str(), 1);
        // one.sql holds a single table statement; several.sql creates and selects a database of
        // its own, which verification refuses before any load.
        test::write_file(dir_ / "one.sql", "CREATE TABLE t (id INT);\n");
        test::write_file(dir_ / "several.sql",
                         "CREATE DATABASE IF NOT EXISTS `other`;\nUSE `other`;\n");
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("FAKE_CREATE_EXIT");
        ::unsetenv("FAKE_LOAD_EXIT");
    }
    std::expected<VerificationResult, std::string> verify(const std::string& file) {
        // MOMENT is fixed, so the sandbox name is the same on every run and the expected log lines
        // can be written out in full.
        return verify_backup_task({"127.0.0.1", 3306, "root", ""}, (dir_ / file).string(), MOMENT);
    }
    // 1700000000 seconds past the clock's epoch; that second count is the suffix of every sandbox
    // name below.
    static constexpr auto MOMENT =
        std::chrono::system_clock::time_point{} + std::chrono::seconds(1700000000);
    // Each constant is the exact line the fake client logs for that step, newline included, so an
    // expected log is built by concatenation.
    static constexpr const char* CREATE = "CREATE DATABASE `tnwk_verify_1700000000`;\n";
    static constexpr const char* ENSURE =
        "CREATE DATABASE IF NOT EXISTS `tnwk_verify_1700000000`;\n";
    static constexpr const char* COUNT =
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
        "'tnwk_verify_1700000000';\n";
    static constexpr const char* DROP = "DROP DATABASE `tnwk_verify_1700000000`;\n";

    test::TempDir dir_;
    std::string saved_path_;
};

// The cases pin the drop rule. A failed load still drops. A file that selects its own databases
// drops straight after CREATE, with no ENSURE or load. A missing file still runs ENSURE before the
// drop.
TEST_F(FakeClient, RunsCreateEnsureLoadCountAndDropAndDropsAfterEveryLoadAttempt) {
    struct Case {
        std::string name;
        std::string file;
        const char* load_exit;
        bool success;
        std::string message;
        std::uint64_t tables;
        std::string runs;
    };
    const std::vector<Case> cases{
        {"loaded", "one.sql", "0", true, "Verification successful. Restored 12 tables.", 12,
         std::string(CREATE) + ENSURE + "load\n" + COUNT + DROP},
        {"load failed", "one.sql", "1", false,
         "Verification failed during restore: ERROR 1064 at line 2\n", 0,
         std::string(CREATE) + ENSURE + "load\n" + DROP},
        {"several databases", "several.sql", "0", false,
         "Verification failed during restore: the backup selects or creates databases of its own "
         "(a dump of "
         "several databases), so it cannot be loaded into a sandbox",
         0, std::string(CREATE) + DROP},
        {"missing file", "missing.sql", "0", false,
         "Verification failed during restore: Failed to open backup file: No such file or "
         "directory (os error 2)",
         0, std::string(CREATE) + ENSURE + DROP},
    };
    for (const auto& c : cases) {
        // Removing the log each time keeps every comparison to that case's runs alone.
        std::filesystem::remove(dir_ / "runs.log");
        ::setenv("FAKE_LOAD_EXIT", c.load_exit, 1);
        auto result = verify(c.file);
        // Failed loads still return a value; only sandbox creation failures come back as errors.
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        EXPECT_EQ(result->success, c.success) << c.name;
        EXPECT_EQ(result->message, c.message) << c.name;
        EXPECT_EQ(result->tables_count, c.tables) << c.name;
        EXPECT_EQ(result->sandbox_name, "tnwk_verify_1700000000");
        EXPECT_EQ(test::read_file(dir_ / "runs.log"), c.runs) << c.name;
    }
    // The JSON keeps field order: success, message, tables_count, sandbox_name.
    nlohmann::ordered_json json = VerificationResult{true, "m", 3, "s"};
    EXPECT_EQ(json.dump(), R"({"success":true,"message":"m","tables_count":3,"sandbox_name":"s"})");
}

TEST_F(FakeClient, ASandboxThatCannotBeCreatedIsAnErrorAndNothingElseRuns) {
    ::setenv("FAKE_CREATE_EXIT", "1", 1);
    auto refused = verify("one.sql");
    EXPECT_EQ(refused.error(), "Failed to create sandbox database: denied\n");
    // Only the CREATE line is logged: once creation fails, no ensure, load, count or drop runs.
    EXPECT_EQ(test::read_file(dir_ / "runs.log"), CREATE);

    ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
    auto missing = verify("one.sql");
    EXPECT_EQ(missing.error(),
              "Failed to execute mysql to create sandbox: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnwick::services
