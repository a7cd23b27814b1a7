#include <gtest/gtest.h>

#include <random>

#include "integration/server_content.h"
#include "services/database/verify.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A moment of its own for each service-level verification, so sandboxes of tests running side by
// side never share a name.
std::chrono::system_clock::time_point unique_moment() {
    static std::mt19937_64 random{std::random_device{}()};
    return std::chrono::system_clock::time_point{} +
           std::chrono::seconds(4'000'000'000 + random() % 1'000'000'000);
}

bool database_exists(const std::string& name) {
    return !test::server_sql("SHOW DATABASES LIKE '" + name + "'").empty();
}

class VerifyOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::test_server()) GTEST_FAIL() << "no test server: run through scripts/test";
    }
    services::VerificationResult verify(const fs::path& file) {
        auto result = services::verify_backup_task(test::test_server()->connection(), file.string(),
                                                   unique_moment());
        EXPECT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(database_exists(result->sandbox_name)) << "the sandbox must be dropped";
        return *result;
    }
    test::TempDir dir_;
};

TEST_F(VerifyOnServer, OneDatabaseDumpVerifiesWithItsTableCountAndNoSandboxLeft) {
    test::create_source("vfy_source");
    test::dump({"vfy_source"}, dir_ / "shop.sql");
    test::gzip(dir_ / "shop.sql", dir_ / "shop copy.sql.gz");

    auto args = test::test_server()->connection_args();
    args["filePath"] = (dir_ / "shop.sql").string();
    auto answer = test::testhost_invoke("verify_backup", args.dump());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto& result = answer["ok"];
    std::string sandbox = result["sandbox_name"];
    EXPECT_TRUE(sandbox.starts_with("tnwk_verify_")) << sandbox;
    // Three tables and the view.
    EXPECT_EQ(result.dump(),
              ordered_json({{"success", true},
                            {"message", "Verification successful. Restored 4 tables."},
                            {"tables_count", 4},
                            {"sandbox_name", sandbox}})
                  .dump());
    EXPECT_FALSE(database_exists(sandbox));

    auto compressed = verify(dir_ / "shop copy.sql.gz");
    EXPECT_TRUE(compressed.success) << compressed.message;
    EXPECT_EQ(compressed.tables_count, 4u);
    EXPECT_FALSE(fs::exists(dir_ / "shop copy.sql"));
    test::server_sql("DROP DATABASE vfy_source");
}

TEST_F(VerifyOnServer, AMultiDatabaseDumpIsRefusedAndNoOtherDatabaseChanges) {
    test::create_source("vfy_multi_a");
    test::server_sql(
        "DROP DATABASE IF EXISTS vfy_multi_b; CREATE DATABASE vfy_multi_b;"
        "CREATE TABLE vfy_multi_b.t (id INT); INSERT INTO vfy_multi_b.t VALUES (1);");
    test::dump({"vfy_multi_a", "vfy_multi_b"}, dir_ / "both.sql");
    test::gzip(dir_ / "both.sql", dir_ / "both.sql.gz");
    // Changed after the dump: loading it would undo these.
    test::server_sql(
        "INSERT INTO vfy_multi_a.orders VALUES (99999, 'after', NULL, 1); DELETE FROM "
        "vfy_multi_b.t;"
        "DROP DATABASE IF EXISTS vfy_multi_c;");
    auto a = test::content("vfy_multi_a");
    auto b = test::content("vfy_multi_b");

    for (const char* file : {"both.sql", "both.sql.gz"}) {
        auto result = verify(dir_ / file);
        EXPECT_FALSE(result.success) << file;
        EXPECT_EQ(result.tables_count, 0u);
        EXPECT_EQ(result.message,
                  "Verification failed during restore: the backup selects or creates databases of "
                  "its own (a dump "
                  "of several databases), so it cannot be loaded into a sandbox");
    }
    EXPECT_EQ(test::content("vfy_multi_a"), a);
    EXPECT_EQ(test::content("vfy_multi_b"), b);
    EXPECT_FALSE(fs::exists(dir_ / "both (2).sql"));
    test::server_sql("DROP DATABASE vfy_multi_a; DROP DATABASE vfy_multi_b;");
}

TEST_F(VerifyOnServer, ALoadThatFailsIsAResultAndTheSandboxIsDropped) {
    fs::create_directory(dir_ / "raw folder");
    test::write_file(dir_ / "broken.sql", "CREATE TABLE t (id INT);\nTHIS IS NOT SQL;\n");
    struct Case {
        std::string file;
        std::string message_part;
    };
    const std::vector<Case> cases{
        {"missing.sql",
         "Verification failed during restore: Failed to open backup file: No such file or "
         "directory"},
        {"raw folder",
         "Verification failed during restore: MySQL Data Path is not configured in settings."},
        {"broken.sql", "ERROR 1064 (42000) at line 2"},
    };
    for (const auto& c : cases) {
        auto result = verify(dir_ / c.file);
        EXPECT_FALSE(result.success) << c.file;
        EXPECT_TRUE(result.message.starts_with("Verification failed during restore: "))
            << result.message;
        EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "raw folder"));
}

TEST_F(VerifyOnServer, WrongCredentialsAreAnErrorWithoutAResult) {
    auto connection = test::test_server()->connection();
    connection.password = "wrong";
    auto result =
        services::verify_backup_task(connection, (dir_ / "any.sql").string(), unique_moment());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Failed to create sandbox database: "))
        << result.error();
}

TEST(SandboxName, CountsWholeSecondsAndNeverGoesBelowZero) {
    using std::chrono::system_clock;
    EXPECT_EQ(services::sandbox_name(system_clock::time_point{} +
                                     std::chrono::milliseconds(1'700'000'000'999)),
              "tnwk_verify_1700000000");
    EXPECT_EQ(services::sandbox_name(system_clock::time_point{} - std::chrono::hours(1)),
              "tnwk_verify_0");
}

}  // namespace
}  // namespace tarnwick
