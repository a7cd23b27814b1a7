#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "integration/server_content.h"
#include "services/database/restore.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::content;
using test::create_source;
using test::dump;
using test::gzip;

ordered_json restore_args(const std::string& db, const fs::path& file,
                          const std::string& data_path = "") {
    auto args = test::test_server()->connection_args();
    args["dbName"] = db;
    args["filePath"] = file.string();
    args["mysqlDataPath"] = data_path;
    return args;
}

class RestoreOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::test_server()) GTEST_FAIL() << "no test server: run through scripts/test";
    }
    test::TempDir dir_;
};

TEST_F(RestoreOnServer, PlainCompressedAndTwoMemberDumpsRestoreTheSameContent) {
    create_source("rst_source");
    dump({"rst_source"}, dir_ / "shop.sql");
    gzip(dir_ / "shop.sql", dir_ / "shop.sql.gz");
    // The same dump as two gzip members, split in the middle of a line.
    std::string sql = test::read_file(dir_ / "shop.sql");
    test::write_file(dir_ / "first half", sql.substr(0, sql.size() / 2));
    test::write_file(dir_ / "second half", sql.substr(sql.size() / 2));
    gzip(dir_ / "first half", dir_ / "a.gz");
    gzip(dir_ / "second half", dir_ / "b.gz");
    test::write_file(dir_ / "two.sql.gz",
                     test::read_file(dir_ / "a.gz") + test::read_file(dir_ / "b.gz"));
    auto before = fs::directory_iterator(dir_.path());
    std::size_t files_before = std::distance(before, fs::directory_iterator());

    auto source = content("rst_source");
    ASSERT_EQ(source.size(), 3u);
    EXPECT_EQ(source["orders"].substr(0, 5), "3001\n");
    for (auto [db, file] : {std::pair{"rst_plain", "shop.sql"}, std::pair{"rst_gz", "shop.sql.gz"},
                            std::pair{"rst_two", "two.sql.gz"}}) {
        test::server_sql(std::string("DROP DATABASE IF EXISTS ") + db);
        auto answer = test::testhost_invoke("run_restore", restore_args(db, dir_ / file).dump());
        ASSERT_EQ(
            answer,
            ordered_json({{"ok", std::string("Restore of ") + db + " completed successfully."}}));
        EXPECT_EQ(content(db), source) << db;
        test::server_sql(std::string("DROP DATABASE ") + db);
    }
    // shop.sql.gz was inflated under another name, since shop.sql is there; both are untouched.
    EXPECT_EQ(test::read_file(dir_ / "shop.sql"), sql);
    auto after = fs::directory_iterator(dir_.path());
    EXPECT_EQ(std::size_t(std::distance(after, fs::directory_iterator())), files_before);
    test::server_sql("DROP DATABASE rst_source");
}

TEST_F(RestoreOnServer, FailuresAnswerTheirOwnTextAndLeaveNoInflatedFile) {
    test::write_file(dir_ / "plain.sql", "CREATE TABLE t (id INT);\n");
    gzip(dir_ / "plain.sql", dir_ / "good.sql.gz");
    std::string good = test::read_file(dir_ / "good.sql.gz");
    std::string flipped = good;
    flipped[flipped.size() - 6] ^= 0x20;
    test::write_file(dir_ / "truncated.sql.gz", good.substr(0, good.size() - 4));
    test::write_file(dir_ / "flipped crc.sql.gz", flipped);
    test::write_file(dir_ / "not gzip.sql.gz", "CREATE TABLE t (id INT);\n");
    fs::create_directory(dir_ / "folder.sql.gz");
    struct Case {
        std::string file;
        std::string error;
    };
    const std::vector<Case> cases{
        {"missing.sql", "Failed to open backup file: No such file or directory (os error 2)"},
        {"missing.sql.gz", "No such file or directory (os error 2)"},
        {"folder.sql.gz", "MySQL Data Path is not configured in settings."},
        {"truncated.sql.gz", "unexpected end of file"},
        {"flipped crc.sql.gz", "corrupt gzip stream does not have a matching checksum"},
        {"not gzip.sql.gz", "invalid gzip header"},
    };
    for (const auto& c : cases) {
        test::server_sql("DROP DATABASE IF EXISTS rst_failing");
        auto answer =
            test::testhost_invoke("run_restore", restore_args("rst_failing", dir_ / c.file).dump());
        EXPECT_EQ(answer, ordered_json({{"error", c.error}})) << c.file;
    }
    // The last case failed while decoding, before the server was asked for anything.
    EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_failing'"), "");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left,
              (std::set<std::string>{"plain.sql", "good.sql.gz", "truncated.sql.gz",
                                     "flipped crc.sql.gz", "not gzip.sql.gz", "folder.sql.gz"}));
}

TEST_F(RestoreOnServer, AMultiDatabaseDumpRestoresIntoTheDatabasesItNames) {
    create_source("rst_multi_a");
    test::server_sql(
        "DROP DATABASE IF EXISTS rst_multi_b; CREATE DATABASE rst_multi_b;"
        "CREATE TABLE rst_multi_b.t (id INT, v VARCHAR(10)); INSERT INTO rst_multi_b.t VALUES (1, "
        "'one'), (2, 'two');");
    dump({"rst_multi_a", "rst_multi_b"}, dir_ / "both.sql");
    gzip(dir_ / "both.sql", dir_ / "both.sql.gz");
    auto a = content("rst_multi_a");
    auto b = content("rst_multi_b");
    for (const char* file : {"both.sql", "both.sql.gz"}) {
        test::server_sql(
            "DROP DATABASE IF EXISTS rst_multi_target; DELETE FROM rst_multi_a.orders WHERE id < "
            "100; DROP TABLE rst_multi_b.t;");
        auto answer = test::testhost_invoke("run_restore",
                                            restore_args("rst_multi_target", dir_ / file).dump());
        EXPECT_EQ(answer,
                  ordered_json({{"ok", "Restore of rst_multi_target completed successfully."}}))
            << file;
        EXPECT_EQ(content("rst_multi_a"), a) << file;
        EXPECT_EQ(content("rst_multi_b"), b) << file;
        // The target is created, and stays empty.
        EXPECT_EQ(test::server_sql("SHOW TABLES", "rst_multi_target"), "") << file;
    }
    test::server_sql(
        "DROP DATABASE rst_multi_a; DROP DATABASE rst_multi_b; DROP DATABASE rst_multi_target;");
}

TEST_F(RestoreOnServer, ABackupHoldingClientCommandsIsRefusedBeforeAnythingHappens) {
    fs::path marker = dir_ / "ran";
    fs::path pipe = dir_ / "pipe.sql";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<std::pair<std::string, std::string>> cases;  // file, error
    for (const auto& c : test::write_client_command_backups(dir_.path(), marker))
        cases.emplace_back(
            c.file, "The backup holds the client command " + c.command + " and was not loaded");
    cases.emplace_back("pipe.sql", "The backup is not a regular file: " + pipe.string());
    for (const auto& [file, error] : cases) {
        test::server_sql("DROP DATABASE IF EXISTS rst_refused");
        auto answer =
            test::testhost_invoke("run_restore", restore_args("rst_refused", dir_ / file).dump());
        EXPECT_EQ(answer, ordered_json({{"error", error}})) << file;
        EXPECT_FALSE(fs::exists(marker)) << file << " ran its command";
        fs::remove(marker);
        EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE 'rst_refused'"), "") << file;
    }
    EXPECT_FALSE(fs::exists(dir_ / "short (2).sql"));  // the inflated file of the .gz case
}

TEST_F(RestoreOnServer, ALostServerConnectionIsAFailureWithTheToolsText) {
    test::server_sql("DROP DATABASE IF EXISTS rst_killed");
    test::write_file(dir_ / "slow.sql",
                     "CREATE TABLE t (id INT); INSERT INTO t VALUES (1);\nSELECT "
                     "SLEEP(600);\nINSERT INTO t VALUES (2);\n");
    std::expected<std::string, std::string> result;
    std::thread restore([&] {
        result = services::restore_database(test::test_server()->connection(), "rst_killed",
                                            (dir_ / "slow.sql").string(), "");
    });
    bool killed = false;
    for (int attempt = 0; attempt < 1200 && !killed; ++attempt) {
        auto found = test::server_sql(
            "SELECT id FROM information_schema.processlist WHERE db = 'rst_killed' AND info LIKE "
            "'SELECT SLEEP%'");
        if (found.find('\n') != std::string::npos && found.size() > 3) {
            test::server_sql("KILL CONNECTION " + found.substr(3, found.find('\n', 3) - 3));
            killed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    restore.join();
    ASSERT_TRUE(killed);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("Lost connection"), std::string::npos) << result.error();
    EXPECT_EQ(test::server_sql("SELECT COUNT(*) FROM t", "rst_killed"), "COUNT(*)\n1\n");
    test::server_sql("DROP DATABASE rst_killed");
}

TEST_F(RestoreOnServer, WrongCredentialsFailTheEnsureStep) {
    test::write_file(dir_ / "t.sql", "CREATE TABLE t (id INT);");
    auto args = restore_args("rst_denied", dir_ / "t.sql");
    args["password"] = "wrong";
    auto answer = test::testhost_invoke("run_restore", args.dump());
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_TRUE(
        answer["error"].get<std::string>().starts_with("Failed to ensure database exists: "))
        << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find("Access denied"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
