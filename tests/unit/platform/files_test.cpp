#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_handle.h"
#include "platform/shared_library.h"
#include "support/fixtures.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

TEST(Files, ProbesTellFilesFoldersAndDanglingLinksApart) {
    test::TempDir dir;
    test::write_file(dir / "file", "12345");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    EXPECT_TRUE(platform::exists(dir / "file"));
    EXPECT_FALSE(platform::exists(dir / "dangling"));
    EXPECT_TRUE(is_folder(dir / "folder"));
    EXPECT_TRUE(is_folder(dir / "link"));
    EXPECT_FALSE(is_folder(dir / "file"));
    EXPECT_TRUE(is_own_folder(dir / "folder"));
    EXPECT_FALSE(is_own_folder(dir / "link"));  // a link is never taken for the folder
    EXPECT_EQ(platform::file_size(dir / "file"), 5u);
    EXPECT_EQ(platform::file_size(dir / "gone").error(), "No such file or directory (os error 2)");
    auto names = folder_names(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<fs::path>{"dangling", "file", "folder", "link"}));
    EXPECT_TRUE(folder_names(dir / "gone").empty());
}

TEST(Files, RemoveFileNeverRemovesAFolder) {
    test::TempDir dir;
    fs::create_directory(dir / "folder");
    test::write_file(dir / "file", "x");
    EXPECT_EQ(remove_file(dir / "folder").error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(remove_file(dir / "file").has_value());
    EXPECT_EQ(remove_file(dir / "file").error(), "No such file or directory (os error 2)");
}

TEST(Files, UniquePrivateFoldersAndFilesGetNamesOfTheirOwn) {
    test::TempDir dir;
    auto first = create_unique_private_folder(dir / ".target.new-");
    auto second = create_unique_private_folder(dir / ".target.new-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().string().starts_with(".target.new-"));
    EXPECT_EQ(first->filename().string().size(), std::string(".target.new-XXXXXX").size());
    EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(create_unique_private_folder(dir / "gone" / "x-").has_value());

    fs::path name = dir / "option-XXXXXX.cnf";
    auto file = FileHandle::create_unique(name, 0600, 4);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(name.extension(), ".cnf");
    EXPECT_NE(name.filename(), "option-XXXXXX.cnf");
    EXPECT_EQ(file->mode(), 0600u);
    ASSERT_TRUE(file->write_all(std::string_view("whole text")).has_value());
    EXPECT_EQ(test::read_file(name), "whole text");
}

TEST(SharedLibrary, AMissingLibraryOrSymbolGivesTheLoaderText) {
    auto missing = SharedLibrary::load("libtarnwick-no-such-library.so");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("libtarnwick-no-such-library.so"), std::string::npos);
    auto libc = SharedLibrary::load("libc.so.6");
    ASSERT_TRUE(libc.has_value()) << libc.error();
    EXPECT_TRUE(libc->symbol("getpid").has_value());
    EXPECT_FALSE(libc->symbol("tarnwick_no_such_symbol").has_value());
}

}  // namespace
}  // namespace tarnwick::platform
