/*
 * Tests the file helpers, FileHandle and SharedLibrary against a real temporary folder from
 * test::TempDir. The tests cover probes that tell files, folders and links apart, and remove_file
 * refusing folders. They also cover uniquely named private folders and files, clone_file copying
 * sparse data without following links or overwriting, and is_private_folder. A failure comes back
 * as an error value whose text is the system message followed by "(os error N)", and the tests
 * compare that text exactly.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The link points at "gone", which is never created, so it dangles.
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    EXPECT_TRUE(platform::exists(dir / "file"));
    // exists follows links, so a link to nothing reports false.
    EXPECT_FALSE(platform::exists(dir / "dangling"));
    EXPECT_TRUE(is_folder(dir / "folder"));
    // is_folder follows the link to "folder"; is_own_folder does not.
    EXPECT_TRUE(is_folder(dir / "link"));
    EXPECT_FALSE(is_folder(dir / "file"));
    EXPECT_TRUE(is_own_folder(dir / "folder"));
    EXPECT_FALSE(is_own_folder(dir / "link"));  // a link is never taken for the folder
    EXPECT_EQ(platform::file_size(dir / "file"), 5u);
    EXPECT_EQ(platform::file_size(dir / "gone").error(), "No such file or directory (os error 2)");
    // folder_names returns bare names in no promised order, hence the sort. The dangling link is
    // still listed.
    auto names = folder_names(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<fs::path>{"dangling", "file", "folder", "link"}));
    // A missing folder yields an empty list, not an error.
    EXPECT_TRUE(folder_names(dir / "gone").empty());
}

TEST(Files, RemoveFileNeverRemovesAFolder) {
    test::TempDir dir;
    fs::create_directory(dir / "folder");
    test::write_file(dir / "file", "x");
    EXPECT_EQ(remove_file(dir / "folder").error(), "Is a directory (os error 21)");
    // The refusal leaves the folder in place.
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(remove_file(dir / "file").has_value());
    // The first removal already deleted the file, so a second one reports not found.
    EXPECT_EQ(remove_file(dir / "file").error(), "No such file or directory (os error 2)");
}

TEST(Files, UniquePrivateFoldersAndFilesGetNamesOfTheirOwn) {
    test::TempDir dir;
    auto first = create_unique_private_folder(dir / ".target.new-");
    auto second = create_unique_private_folder(dir / ".target.new-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().string().starts_with(".target.new-"));
    // The generated part is exactly as long as the six-letter template part, so the name length
    // matches the template's.
    EXPECT_EQ(first->filename().string().size(), std::string(".target.new-XXXXXX").size());
    // Masking with perms::all drops the type bits; owner_all is mode 0700.
    EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
    // When the parent folder is missing, nothing is created and an error is returned.
    EXPECT_FALSE(create_unique_private_folder(dir / "gone" / "x-").has_value());

    fs::path name = dir / "option-XXXXXX.cnf";
    // name is rewritten in place to the file actually created. The .cnf extension stays while the
    // template part changes, as the next checks show.
    auto file = FileHandle::create_unique(name, 0600, 4);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(name.extension(), ".cnf");
    EXPECT_NE(name.filename(), "option-XXXXXX.cnf");
    EXPECT_EQ(file->mode(), 0600u);
    ASSERT_TRUE(file->write_all(std::string_view("whole text")).has_value());
    // Reading back through the rewritten name proves it names the created file.
    EXPECT_EQ(test::read_file(name), "whole text");
}

// Allocated blocks of a file, in bytes.
std::uint64_t allocated(const fs::path& path) {
    struct stat info {};
    // st_blocks counts 512-byte units, so for example 8 blocks is 4096 bytes. A failed stat gives
    // 0.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
}

TEST(Files, CloneFileCopiesTheDataLeavesHolesAndRefusesLinksAndExistingTargets) {
    test::TempDir dir;
    // A redo log's shape: written at both ends, allocated but never written between, a hole after.
    const std::string head(100'000, 'h'), tail = "the end";
    // 16 << 20 is 16 MiB. The first 8 MiB is allocated, 100,000 bytes are written at the start,
    // and 7 bytes end exactly at 16 MiB. Between 8 MiB and the tail the file is a hole.
    constexpr off_t SIZE = 16 << 20;
    int fd = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, SIZE / 2), 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), SIZE - 7), 7);
    // As a server leaves it: written past the cache, so reading it starts the read-ahead.
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);

    ASSERT_TRUE(clone_file(dir / "log", dir / "copy").has_value());
    EXPECT_EQ(test::read_file(dir / "copy"), test::read_file(dir / "log"));
    // The copy gets mode 0600 even though the source was created 0644.
    EXPECT_EQ(fs::status(dir / "copy").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The unwritten part costs the copy nothing (or it shares the blocks, where it may).
    EXPECT_LT(allocated(dir / "copy"), static_cast<std::uint64_t>(SIZE) / 4);

    test::write_file(dir / "small", "");
    // An empty source still yields an empty target.
    ASSERT_TRUE(clone_file(dir / "small", dir / "small copy").has_value());
    EXPECT_EQ(test::read_file(dir / "small copy"), "");

    // Never through a link, from or to, and never over a file already there.
    test::write_file(dir / "precious", "keep");
    fs::create_symlink(dir / "precious", dir / "link");
    struct Case {
        fs::path from, to;
        std::string error;
    };
    // A link as target reports "File exists", so the target is created exclusively and the link's
    // target keeps its text. A folder as source gives "Invalid argument".
    const std::vector<Case> cases{
        {dir / "link", dir / "out", "Too many levels of symbolic links (os error 40)"},
        {dir / "log", dir / "link", "File exists (os error 17)"},
        {dir / "log", dir / "copy", "File exists (os error 17)"},
        {dir.path(), dir / "out", "Invalid argument (os error 22)"},
        {dir / "gone", dir / "out", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto cloned = clone_file(c.from, c.to);
        ASSERT_FALSE(cloned.has_value()) << c.from << " -> " << c.to;
        EXPECT_EQ(cloned.error(), c.error) << c.from << " -> " << c.to;
    }
    // No failed case created "out" or changed the existing files.
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(test::read_file(dir / "precious"), "keep");
    EXPECT_EQ(test::read_file(dir / "copy"), test::read_file(dir / "log"));
}

// A private folder is a folder itself, not a link or a file, owned by the user with mode exactly
// 0700.
TEST(Files, APrivateFolderIsTheUsersOwn0700FolderItself) {
    test::TempDir dir;
    struct Case {
        std::string name;
        fs::perms mode;
        bool link;
        bool is_private;
    };
    const std::vector<Case> cases{
        {"private", fs::perms::owner_all, false, true},
        {"open to the group", fs::perms::owner_all | fs::perms::group_read, false, false},
        {"owner cannot write", fs::perms::owner_read | fs::perms::owner_exec, false, false},
        {"a link to a private one", fs::perms::owner_all, true, false},
    };
    for (const auto& c : cases) {
        fs::path folder = dir / c.name;
        fs::create_directory(folder);
        // replace sets the exact mode regardless of umask.
        fs::permissions(folder, c.mode, fs::perm_options::replace);
        fs::path probed = folder;
        if (c.link) {
            probed = dir / (c.name + " link");
            // In the link case the probe goes through the link, while the folder it points to is
            // private.
            fs::create_directory_symlink(folder, probed);
        }
        EXPECT_EQ(is_private_folder(probed), c.is_private) << c.name;
    }
    test::write_file(dir / "file", "x");
    EXPECT_FALSE(is_private_folder(dir / "file"));
}

// The error for a missing library names that library. libc.so.6 is expected to load, so symbol
// lookup can be checked both for a known name and an unknown one.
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
