/*
 * Tests two raw restore helpers. raw_table_files lists a copy's tables from the file names in one
 * folder. raw_restore, when its copy fails, must leave the target database folder as it was. The
 * second test puts a robocopy script first on PATH that copies everything and then exits 9. It
 * compares each database folder's contents after the failed restore with what was there before.
 */
#include "services/database/raw_restore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

TEST(RawRestore, FindsTheTablesOfACopyByTheirFiles) {
    test::TempDir dir;
    // orphan.MYD and v.frm each count as a table alone, and the partition files fold into parts.
    // odd@0020name stays encoded. The #sql files, db.opt, .TRG, .txt and .par files add no name.
    for (const char* file : {"inn.frm",          "inn.ibd",        "my.frm",
                             "my.MYD",           "my.MYI",         "aria.MAD",
                             "aria.MAI",         "aria.frm",       "odd@0020name.frm",
                             "odd@0020name.MYD", "parts#P#p0.ibd", "parts#P#p1.ibd",
                             "parts.frm",        "parts.par",      "#sql-alter-1f-2.frm",
                             "#sql-ib12.ibd",    "db.opt",         "my.TRG",
                             "notes.txt",        "orphan.MYD",     "v.frm"})
        test::write_file(dir / file, "x");
    // Only regular files directly in the folder count: nested.frm in sub and the folder named
    // folder.frm are not listed.
    fs::create_directories(dir / "sub");
    test::write_file(dir / "sub" / "nested.frm", "x");
    fs::create_directory(dir / "folder.frm");

    // The result is sorted and holds each name once, though most tables have several files.
    EXPECT_EQ(
        raw_table_files(dir.path().string()),
        (std::vector<std::string>{"aria", "inn", "my", "odd@0020name", "orphan", "parts", "v"}));
    // A missing folder gives an empty list rather than an error.
    EXPECT_EQ(raw_table_files((dir / "missing").string()), std::vector<std::string>{});
}

// A copy that breaks off part-way (a stand-in that copies everything, then reports failed files)
// leaves the database's folder as it was: what it added goes, what it overwrote comes back. No
// server answers, as for a restore with the server stopped.
TEST(RawRestore, AFailedCopyLeavesTheDatabasesFolderAsItWas) {
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    // The script copies the whole backup into the target before exiting 9, so the restore has to
    // undo a copy that fully landed.
    test::write_script(dir / "bin" / "robocopy",
                       "mkdir -p \"$2\" && cp -R \"$1/.\" \"$2/\"\necho 'ERROR: cannot copy' >&2\n"
                       "exit 9\n");
    const std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
    fs::create_directories(dir / "backup" / "sub");
    test::write_file(dir / "backup" / "t.frm", "from the backup");
    test::write_file(dir / "backup" / "t.MYD", "from the backup");
    test::write_file(dir / "backup" / "sub" / "x", "from the backup");
    // kept holds t.frm, which the backup overwrites, and own.MYD, which the backup does not hold.
    // fresh has no folder before the restore.
    fs::create_directories(dir / "data" / "kept");
    test::write_file(dir / "data" / "kept" / "t.frm", "before");
    test::write_file(dir / "data" / "kept" / "own.MYD", "before");
    const ConnectionValues no_server{"127.0.0.1", 1, "root", ""};

    struct Case {
        std::string database;
        std::map<std::string, std::string> after;  // the database's folder, or empty for none
    };
    // fresh must be gone entirely. kept must hold its two files with their old text and none of
    // the backup's t.MYD or sub.
    const std::vector<Case> cases{
        {"fresh", {}},
        {"kept", {{"own.MYD", "before"}, {"t.frm", "before"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        auto restored =
            raw_restore(no_server, c.database, (dir / "backup").string(), (dir / "data").string());
        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error(), "Robocopy failed with code 9: ERROR: cannot copy\n");
        std::map<std::string, std::string> after;
        // Entries are keyed by file name only and folders are marked, so a leftover sub or x from
        // the backup would show up in the map.
        if (fs::exists(dir / "data" / c.database))
            for (const auto& entry : fs::recursive_directory_iterator(dir / "data" / c.database))
                after[entry.path().filename().string()] =
                    entry.is_directory() ? "folder" : test::read_file(entry.path());
        EXPECT_EQ(after, c.after);
        // An empty expected map means the folder itself must not exist, not merely be empty.
        EXPECT_EQ(fs::exists(dir / "data" / c.database), !c.after.empty());
    }
    ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace tarnwick::services
