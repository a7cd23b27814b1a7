#include "services/database/inflated_copy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "integration/server_content.h"
#include "services/size_text.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// What a restore run in a mount namespace of its own answered, and the files the backup's folder
// and the temporary folder held after it.
struct Run {
    ordered_json answer;
    std::vector<std::string> backup_folder;
    std::vector<std::string> temp_folder;
};

// The backup's folder and the temporary folder get file systems of their own for one restore, in
// a mount namespace that goes with it: "read-only" (tmpfs, mounted again read-only after the
// backup is put there), "full" (1 MiB tmpfs) or "plain" (the folder as it is).
Run restore_in_namespace(const fs::path& backup, const fs::path& backup_dir,
                         const std::string& backup_mount, const fs::path& temp_dir,
                         const std::string& temp_mount, const std::string& database) {
    const char* host = std::getenv("TARNWICK_TESTHOST");
    if (!host) throw std::runtime_error("TARNWICK_TESTHOST is not set");
    auto args = test::test_server()->connection_args();
    args["dbName"] = database;
    args["filePath"] = (backup_dir / backup.filename()).string();
    args["mysqlDataPath"] = "";
    const std::string script = R"(set -e
backup=$1 backup_dir=$2 backup_mount=$3 temp_dir=$4 temp_mount=$5 host=$6 args=$7
case $backup_mount in
  read-only) mount -t tmpfs -o size=8m,mode=0755 tmpfs "$backup_dir" ;;
  full) mount -t tmpfs -o size=1m,mode=0755 tmpfs "$backup_dir" ;;
esac
cp "$backup" "$backup_dir/"
[ "$backup_mount" = read-only ] && mount -o remount,ro "$backup_dir"
[ "$temp_mount" = full ] && mount -t tmpfs -o size=1m,mode=0700 tmpfs "$temp_dir"
XDG_RUNTIME_DIR=$temp_dir "$host" invoke run_restore "$args"
echo '--- backup folder'
find "$backup_dir" -mindepth 1 -printf '%f\n'
echo '--- temp folder'
find "$temp_dir" -mindepth 1 -printf '%f\n'
)";
    auto output =
        platform::run_tool("unshare", {"--mount", "--propagation", "private", "sh", "-c", script,
                                       "sh", backup.string(), backup_dir.string(), backup_mount,
                                       temp_dir.string(), temp_mount, host, args.dump()});
    if (!output || output->exit_code != 0)
        throw std::runtime_error("the namespaced restore failed: " +
                                 (output ? output->stderr_bytes : output.error()));
    Run run;
    std::istringstream lines(output->stdout_bytes);
    std::string line;
    std::getline(lines, line);
    run.answer = ordered_json::parse(line);
    std::vector<std::string>* listing = nullptr;
    while (std::getline(lines, line)) {
        if (line == "--- backup folder")
            listing = &run.backup_folder;
        else if (line == "--- temp folder")
            listing = &run.temp_folder;
        else if (listing)
            listing->push_back(line);
    }
    return run;
}

// Whether this machine lets the tests mount a tmpfs in a namespace of their own.
bool can_mount(const fs::path& dir) {
    auto probe =
        platform::run_tool("unshare", {"--mount", "--propagation", "private", "mount", "-t",
                                       "tmpfs", "-o", "size=1m", "tmpfs", dir.string()});
    return probe && probe->exit_code == 0;
}

class InflateWithoutRoom : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::test_server()) GTEST_FAIL() << "no test server: run through scripts/test";
        fs::create_directories(dir_ / "backups");
        fs::create_directories(dir_ / "temp");
        fs::permissions(dir_ / "temp", fs::perms::owner_all);
    }
    void TearDown() override {
        if (!source_.empty())
            test::server_sql("DROP DATABASE IF EXISTS " + source_ + "; DROP DATABASE IF EXISTS " +
                             target_);
    }
    // A source database and a target of this test's own names (tests run side by side), and
    // about 2 MB of SQL dumped from it that gzip makes a few KB of.
    void make_backup(const std::string& name) {
        source_ = name + "_source";
        target_ = name + "_target";
        test::server_sql("DROP DATABASE IF EXISTS " + target_ + "; DROP DATABASE IF EXISTS " +
                         source_ + "; CREATE DATABASE " + source_);
        test::server_sql(
            "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(100));"
            "INSERT INTO t SELECT seq, REPEAT('x', 90) FROM seq_1_to_20000;",
            source_);
        test::dump({source_}, dir_ / "shop.sql");
        test::gzip(dir_ / "shop.sql", dir_ / "shop.sql.gz");
    }
    std::string source_;
    std::string target_;
    test::TempDir dir_;
};

TEST_F(InflateWithoutRoom, AFolderThatRefusesTheCopySendsItToTheTemporaryFolder) {
    if (!can_mount(dir_ / "backups")) GTEST_SKIP() << "mounting a tmpfs is refused here";
    make_backup("inf_refused");
    auto source = test::content(source_);
    for (const char* beside : {"read-only", "full"}) {
        test::server_sql("DROP DATABASE IF EXISTS " + target_);
        auto run = restore_in_namespace(dir_ / "shop.sql.gz", dir_ / "backups", beside,
                                        dir_ / "temp", "plain", target_);
        EXPECT_EQ(run.answer,
                  ordered_json({{"ok", "Restore of " + target_ + " completed successfully."}}))
            << beside;
        EXPECT_EQ(test::content(target_), source) << beside;
        EXPECT_EQ(run.backup_folder, std::vector<std::string>{"shop.sql.gz"}) << beside;
        EXPECT_EQ(run.temp_folder, std::vector<std::string>{}) << beside;
    }
}

TEST_F(InflateWithoutRoom, AFolderTheUserCannotWriteSendsTheCopyToTheTemporaryFolder) {
    make_backup("inf_not_ours");
    // The unprivileged user reads the backup in a folder of root's and has a temporary folder of
    // its own.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::copy_file(dir_ / "shop.sql.gz", dir_ / "backups" / "shop.sql.gz");
    fs::permissions(dir_ / "backups" / "shop.sql.gz", fs::perms(0644));
    ASSERT_EQ(::chown((dir_ / "temp").c_str(), 65534, 65534), 0);
    auto args = test::test_server()->connection_args();
    args["dbName"] = target_;
    args["filePath"] = (dir_ / "backups" / "shop.sql.gz").string();
    args["mysqlDataPath"] = "";
    auto output = platform::run_tool(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "env",
                    "XDG_RUNTIME_DIR=" + (dir_ / "temp").string(), std::getenv("TARNWICK_TESTHOST"),
                    "invoke", "run_restore", args.dump()});
    ASSERT_TRUE(output && output->exit_code == 0) << (output ? output->stderr_bytes : "");
    EXPECT_EQ(ordered_json::parse(output->stdout_bytes),
              ordered_json({{"ok", "Restore of " + target_ + " completed successfully."}}));
    EXPECT_EQ(test::content(target_), test::content(source_));
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir_ / "backups"))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"shop.sql.gz"});
}

TEST_F(InflateWithoutRoom, WithNoRoomInEitherFolderTheAnswerSaysHowMuchIsNeeded) {
    if (!can_mount(dir_ / "backups")) GTEST_SKIP() << "mounting a tmpfs is refused here";
    make_backup("inf_no_room");
    // The same SQL as two gzip members: the trailer then tells the last member's length alone.
    std::string sql = test::read_file(dir_ / "shop.sql");
    test::write_file(dir_ / "head", sql.substr(0, sql.size() - 100));
    test::write_file(dir_ / "tail", sql.substr(sql.size() - 100));
    test::gzip(dir_ / "head", dir_ / "head.gz");
    test::gzip(dir_ / "tail", dir_ / "tail.gz");
    test::write_file(dir_ / "two members.sql.gz",
                     test::read_file(dir_ / "head.gz") + test::read_file(dir_ / "tail.gz"));
    const std::string exact =
        fmt::format(fmt::runtime(services::NO_ROOM_TEXT), services::size_text(sql.size()));
    const std::string_view text = services::NO_ROOM_TEXT;
    const std::string at_least = std::string(text.substr(0, text.find("{}"))) + "at least ";
    const std::string_view after = text.substr(text.find("{}") + 2);
    for (const char* file : {"shop.sql.gz", "two members.sql.gz"}) {
        auto run = restore_in_namespace(dir_ / file, dir_ / "backups", "full", dir_ / "temp",
                                        "full", target_);
        ASSERT_TRUE(run.answer.contains("error")) << run.answer.dump();
        std::string error = run.answer["error"];
        if (std::string(file) == "shop.sql.gz") {
            EXPECT_EQ(error, exact);
        } else {
            // What the folders took before they were full: a lower bound only.
            EXPECT_TRUE(error.starts_with(at_least) && error.ends_with(after)) << error;
        }
        EXPECT_EQ(run.backup_folder, std::vector<std::string>{file}) << file;
        EXPECT_EQ(run.temp_folder, std::vector<std::string>{}) << file;
        EXPECT_EQ(test::server_sql("SHOW DATABASES LIKE '" + target_ + "'"), "") << file;
    }
}

}  // namespace
}  // namespace tarnwick
