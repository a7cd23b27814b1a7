#include "services/database/raw_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

class FakeCopyTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "bin");
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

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
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16}) {
        fake_exit(code);
        auto copied = run_copy("/src folder", "/dest folder");
        if (code < 8) {
            EXPECT_TRUE(copied.has_value()) << code;
        } else {
            ASSERT_FALSE(copied.has_value()) << code;
            EXPECT_EQ(copied.error(),
                      "Robocopy failed with code " + std::to_string(code) + ": partial\n trouble ");
        }
    }
    EXPECT_EQ(test::read_file(dir_ / "args"),
              "/src folder\n/dest folder\n/E\n/MT:32\n/R:3\n/W:5\n");
}

TEST_F(FakeCopyTool, RawBackupAnswersWithTheSourcePathOrWhyItFailed) {
    fake_exit(1);
    std::filesystem::create_directory(dir_ / "shop");
    auto done = raw_backup_task((dir_ / "shop").string(), (dir_ / "copy").string());
    EXPECT_EQ(done.value(),
              "Raw backup of " + (dir_ / "shop").string() + " completed successfully.");

    std::filesystem::remove(dir_ / "args");
    auto missing = raw_backup_task((dir_ / "nothing").string(), (dir_ / "copy").string());
    EXPECT_EQ(missing.error(), "Source directory does not exist: " + (dir_ / "nothing").string());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));  // no run

    ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
    auto no_tool = raw_backup_task((dir_ / "shop").string(), (dir_ / "copy").string());
    EXPECT_EQ(no_tool.error(),
              "Failed to execute robocopy: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnwick::services
