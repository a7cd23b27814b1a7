#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "services/database/tool.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

services::ToolOutput robocopy(const std::vector<std::string>& args) {
    return test::run_stand_in("robocopy", args);
}

services::ToolOutput robocopy(const fs::path& source, const fs::path& target,
                              const std::string& retries = "/R:0",
                              const std::string& threads = "/MT:8") {
    return robocopy({source.string(), target.string(), "/E", threads, retries, "/W:0"});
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

void make_source(const fs::path& root) {
    fs::create_directories(root / "nested folder" / "deeper" / "deepest");
    fs::create_directories(root / "empty folder");
    fs::create_directories(root / "nested folder" / "empty inside");
    test::write_file(root / "top.ibd", std::string("\0\x01\xff binary", 10));
    test::write_file(root / "nested folder" / "a file.frm", "frm");
    test::write_file(root / "nested folder" / "deeper" / "deepest" / "db.opt", "opt");
    test::write_file(root / "empty.txt", "");
}

TEST(Robocopy, CopiesTheWholeTreeAndAnswersWithRobocopysBits) {
    test::TempDir dir;
    make_source(dir / "source");
    fs::path target = dir / "new" / "target folder";

    auto first = robocopy(dir / "source", target);
    EXPECT_EQ(first.exit_code, 1u) << first.stderr_bytes;
    EXPECT_EQ(tree(target), tree(dir / "source"));

    auto again = robocopy(dir / "source", target);
    EXPECT_EQ(again.exit_code, 0u) << "nothing changed, nothing copied";

    test::write_file(target / "nested folder" / "theirs.txt", "kept");
    fs::create_directory(target / "their folder");
    auto extras = robocopy(dir / "source", target);
    EXPECT_EQ(extras.exit_code, 2u);
    EXPECT_EQ(test::read_file(target / "nested folder" / "theirs.txt"), "kept");
    EXPECT_TRUE(fs::is_directory(target / "their folder"));

    test::write_file(dir / "source" / "top.ibd", "changed and longer");
    auto changed = robocopy(dir / "source", target);
    EXPECT_EQ(changed.exit_code, 3u);
    EXPECT_EQ(test::read_file(target / "top.ibd"), "changed and longer");
    EXPECT_EQ(changed.stderr_bytes, "");
}

TEST(Robocopy, CopiesManyFilesWithOneOrManyThreads) {
    for (const char* threads : {"/MT:1", "/MT:32"}) {
        test::TempDir dir;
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
    EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace
}  // namespace tarnwick
