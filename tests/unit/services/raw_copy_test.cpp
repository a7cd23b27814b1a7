/*
 * Tests the raw copy service against a shell script named robocopy placed first on PATH. The
 * script writes its arguments one per line to an args file, prints fixed text to stderr and exits
 * with a chosen code. run_copy is checked for how it turns exit codes into success or an error
 * carrying that stderr text. raw_backup_task is checked for its answers on a good copy, a missing
 * source, a missing tool, a foreign or linked destination, and a database whose files show InnoDB
 * tables. Whether args exists tells if the tool ran, so tests remove it before each call they
 * expect to be refused.
 */
#include "services/database/raw_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

// Gives each test its own temporary folder with a bin folder put first on PATH, so the robocopy
// script there is found before any other. TearDown puts the saved PATH back so later tests search
// as before.
class FakeCopyTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "bin");
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    // Rewrites the script before each run, so one test can try several exit codes. The script
    // overwrites args on every run and prints each argument on its own line, so an argument with a
    // space stays on one line.
    void fake_exit(int code) {
        test::write_script(dir_ / "bin" / "robocopy",
                           "printf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + "'\n" +
                               "printf 'partial\\n trouble ' >&2\nexit " + std::to_string(code) +
                               "\n");
    }

    test::TempDir dir_;
    std::string saved_path_;
};

TEST_F(FakeCopyTool, ExitCodesFromEightOnAreFailures) {
    // Every code from 0 to 7 must succeed and 8, 9 and 16 must fail, which pins the boundary at 8
    // itself.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16}) {
        fake_exit(code);
        auto copied = run_copy("/src folder", "/dest folder");
        if (code < 8) {
            EXPECT_TRUE(copied.has_value()) << code;
        } else {
            ASSERT_FALSE(copied.has_value()) << code;
            // The error carries the script's stderr as written, with its inner line break and
            // trailing space, so nothing is trimmed from it.
            EXPECT_EQ(copied.error(),
                      "Robocopy failed with code " + std::to_string(code) + ": partial\n trouble ");
        }
    }
    // Only the last run's arguments remain. The two paths arrive as single arguments despite their
    // spaces, ahead of the fixed switches.
    EXPECT_EQ(test::read_file(dir_ / "args"),
              "/src folder\n/dest folder\n/E\n/MT:32\n/R:3\n/W:5\n");
}

// No server answers on this port: the copy's tables are told by its files.
const ConnectionValues NO_SERVER{"127.0.0.1", 1, "root", ""};

TEST_F(FakeCopyTool, RawBackupAnswersWithTheSourcePathOrWhyItFailed) {
    // Exit code 1 is below 8, so the copy counts as done.
    fake_exit(1);
    std::filesystem::create_directory(dir_ / "shop");
    auto done = raw_backup_task(NO_SERVER, (dir_ / "shop").string(), (dir_ / "copy").string());
    EXPECT_EQ(done.value(),
              "Raw backup of " + (dir_ / "shop").string() + " completed successfully.");

    // With args removed, its absence after the next call shows the tool was never started for a
    // missing source.
    std::filesystem::remove(dir_ / "args");
    auto missing =
        raw_backup_task(NO_SERVER, (dir_ / "nothing").string(), (dir_ / "copy").string());
    EXPECT_EQ(missing.error(), "Source directory does not exist: " + (dir_ / "nothing").string());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));  // no run

    ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
    // PATH now names a folder that does not exist, so the tool cannot be started and the OS error
    // text is passed on in the message.
    auto no_tool = raw_backup_task(NO_SERVER, (dir_ / "shop").string(), (dir_ / "copy").string());
    EXPECT_EQ(no_tool.error(),
              "Failed to execute robocopy: No such file or directory (os error 2)");
}

// The copy goes only into a folder of the user's own: one it makes is theirs alone, and a folder
// of another user (tested as root: one given to nobody) or a link is refused before anything is
// copied. With no server to ask, InnoDB's files name the tables no raw copy brings back.
TEST_F(FakeCopyTool, RawBackupRefusesAForeignDestinationAndTablesItCannotRestore) {
    fake_exit(1);
    namespace fs = std::filesystem;
    fs::create_directory(dir_ / "shop");
    fs::create_directories(dir_ / "theirs");
    // Handing the folder to another owner needs root; the ASSERT stops the test if it fails, since
    // the refusals below would then not be about ownership.
    ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
    fs::create_directories(dir_ / "mine");
    // The link points at a folder the user owns, so its refusal comes from being a link, not from
    // its owner.
    fs::create_directory_symlink(dir_ / "mine", dir_ / "link");
    for (const char* dest : {"theirs", "link"}) {
        SCOPED_TRACE(dest);
        fs::remove(dir_ / "args");
        auto refused = raw_backup_task(NO_SERVER, (dir_ / "shop").string(), (dir_ / dest).string());
        EXPECT_EQ(refused.error(), (dir_ / dest).string() +
                                       " is not a folder of yours: a raw copy goes only into a "
                                       "folder you own");
        EXPECT_FALSE(fs::exists(dir_ / "args"));
    }

    // With the umask cleared, the 0700 modes checked below can only come from the service setting
    // them itself.
    mode_t saved = ::umask(0);
    auto made =
        raw_backup_task(NO_SERVER, (dir_ / "shop").string(), (dir_ / "new" / "RAW_shop").string());
    ::umask(saved);
    ASSERT_TRUE(made.has_value()) << made.error();
    // Both the missing parent and the final folder are created, and each must be 0700.
    for (const char* folder : {"new", "new/RAW_shop"}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir_ / folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }

    // orders and the two parts partitions have .ibd files, notes has only .MYD and .frm, and
    // #sql-ib12 adds no name. So only orders and parts are named, each once.
    for (const char* file : {"orders.frm", "orders.ibd", "notes.MYD", "notes.frm", "parts#P#p0.ibd",
                             "parts#P#p1.ibd", "#sql-ib12.ibd"})
        test::write_file(dir_ / "shop" / file, "x");
    fs::remove(dir_ / "args");
    // The source ends with a slash, yet the message names the database shop, so the trailing slash
    // does not hide the last part of the path.
    auto innodb =
        raw_backup_task(NO_SERVER, (dir_ / "shop").string() + "/", (dir_ / "RAW_inn").string());
    EXPECT_EQ(innodb.error(),
              "Raw backup of shop refused: no raw copy can restore orders (InnoDB), parts "
              "(InnoDB). Use an SQL backup for this database.");
    EXPECT_FALSE(fs::exists(dir_ / "args"));
    // A refused backup leaves no destination folder behind.
    EXPECT_FALSE(fs::exists(dir_ / "RAW_inn"));
}

}  // namespace
}  // namespace tarnwick::services
