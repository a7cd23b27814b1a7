/*
 * Tests how drive letters map to host folders. When TARNWICK_DRIVES is set it alone decides each
 * letter's root. When it is unset, an existing /mnt/<lower-case letter> folder decides, with "/"
 * as the fallback for C. all_roots gathers drive_root for every letter, so a whole mapping can be
 * compared at once. Each case sets the variable through ScopedEnv only for its own scope.
 * drive_path and drive_form_path are checked for turning drive paths with either separator into
 * host paths under those roots.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/scoped_env.h"

namespace tarnwick::platform {
namespace {

using test::ScopedEnv;

// Letters without a root are left out of the map, so an empty map means no letter resolves.
std::map<char, std::string> all_roots() {
    std::map<char, std::string> roots;
    for (char letter : DRIVE_LETTERS) {
        if (auto root = drive_root(letter)) roots[letter] = root->string();
    }
    return roots;
}

TEST(DriveRoots, TheVariableDecidesAlone) {
    struct Case {
        std::string value;
        std::map<char, std::string> roots;
        int complaints;
    };
    const std::vector<Case> cases = {
        {"C=/srv/c;D=/mnt/d", {{'C', "/srv/c"}, {'D', "/mnt/d"}}, 0},
        {"", {}, 0},
        {"Z=/;", {{'Z', "/"}}, 0},
        // Lower case, a letter before C, a relative folder, a colon, a letter given twice,
        // nothing after "=", a letter without "=".
        {"c=/x;B=/y;C=relative;D:/z;E=/e;E=/f;F=;G;H=/h", {{'E', "/e"}, {'H', "/h"}}, 7},
    };
    // ScopedEnv puts the variable back when each row's iteration ends, so rows cannot leak into
    // one another.
    for (const auto& row : cases) {
        ScopedEnv drives("TARNWICK_DRIVES", row.value);
        ::testing::internal::CaptureStderr();
        auto roots = all_roots();
        auto again = all_roots();  // the same value complains once
        auto complaints = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(roots, row.roots) << row.value;
        EXPECT_EQ(again, row.roots) << row.value;
        // Each complaint is one stderr line, so counting newlines counts complaints. The last row
        // expects 7: every entry is rejected except E=/e and H=/h, and the second E is rejected
        // because E was already given.
        EXPECT_EQ(std::count(complaints.begin(), complaints.end(), '\n'), row.complaints)
            << row.value << "\n"
            << complaints;
    }
    // Once the loop is over, the variable has its earlier value again. 'A' and lower-case 'c'
    // still get no root.
    EXPECT_FALSE(drive_root('A'));
    EXPECT_FALSE(drive_root('c'));
}

TEST(DriveRoots, WithoutTheVariableMountsAndCAtTheTop) {
    ScopedEnv drives("TARNWICK_DRIVES", std::nullopt);
    for (char letter : DRIVE_LETTERS) {
        // Adding 32 turns an upper-case ASCII letter into lower case. For example, 'D' (68)
        // becomes 'd' (100), giving /mnt/d.
        std::filesystem::path mount = std::string("/mnt/") + static_cast<char>(letter + 32);
        std::error_code ignored;
        // The error_code overload makes a failed probe count as "not a folder" instead of
        // throwing.
        if (std::filesystem::is_directory(mount, ignored)) {
            EXPECT_EQ(drive_root(letter), mount);
        } else if (letter == 'C') {
            EXPECT_EQ(drive_root(letter), std::filesystem::path("/"));
        } else {
            EXPECT_FALSE(drive_root(letter)) << letter;
        }
    }
}

TEST(DriveRoots, PlacesAreJoinedWithTheSystemsSeparator) {
    // D's root ends in a slash, yet the expected paths have no doubled separator: "/srv/d/" joined
    // with "db" gives "/srv/d/db".
    ScopedEnv drives("TARNWICK_DRIVES", "C=/;D=/srv/d/");
    struct Case {
        std::optional<std::filesystem::path> got;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases = {
        {drive_path('C', "xampp\\mysql\\data"), "/xampp/mysql/data"},
        {drive_path('D', "Program Files (x86)\\MySQL"), "/srv/d/Program Files (x86)/MySQL"},
        {drive_path('E', "xampp"), std::nullopt},
        {drive_form_path("D:/db"), "/srv/d/db"},
        {drive_form_path("D:\\db\\data"), "/srv/d/db/data"},
        {drive_form_path("d:db"), "/srv/d/db"},
        {drive_form_path("C:"), "/"},
        {drive_form_path("E:\\db"), std::nullopt},
        {drive_form_path("\\db"), std::nullopt},
        {drive_form_path("db"), std::nullopt},
    };
    // The row index is streamed so a failure names its case.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << i;
}

}  // namespace
}  // namespace tarnwick::platform
