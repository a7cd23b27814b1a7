#include "services/database/raw_restore.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

TEST(RawRestore, FindsTheTablesOfACopyByTheirFiles) {
    test::TempDir dir;
    for (const char* file : {"inn.frm",          "inn.ibd",        "my.frm",
                             "my.MYD",           "my.MYI",         "aria.MAD",
                             "aria.MAI",         "aria.frm",       "odd@0020name.frm",
                             "odd@0020name.MYD", "parts#P#p0.ibd", "parts#P#p1.ibd",
                             "parts.frm",        "parts.par",      "#sql-alter-1f-2.frm",
                             "#sql-ib12.ibd",    "db.opt",         "my.TRG",
                             "notes.txt",        "orphan.MYD",     "v.frm"})
        test::write_file(dir / file, "x");
    fs::create_directories(dir / "sub");
    test::write_file(dir / "sub" / "nested.frm", "x");
    fs::create_directory(dir / "folder.frm");

    EXPECT_EQ(
        raw_table_files(dir.path().string()),
        (std::vector<std::string>{"aria", "inn", "my", "odd@0020name", "orphan", "parts", "v"}));
    EXPECT_EQ(raw_table_files((dir / "missing").string()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick::services
