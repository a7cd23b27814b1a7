/*
 * Tests the ASCII text helpers: case folding, case-insensitive equality and prefix checks,
 * trimming of the six C blanks, and splitting that keeps empty pieces. Each test runs a table of
 * cases and prints the input on failure.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::text {
namespace {

using namespace std::literals;

TEST(Ascii, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view text;
        std::string lower;
        std::string upper;
    };
    // Bytes above 0x7F, both in UTF-8 "Ä" and as single bytes, pass through unchanged. The sv and
    // s literals keep the embedded NUL, which a plain C string would cut off.
    const std::vector<Case> cases{
        {"", "", ""},
        {"MySQL80", "mysql80", "MYSQL80"},
        {"[MySQL]", "[mysql]", "[MYSQL]"},
        {"@`_{~", "@`_{~", "@`_{~"},  // the neighbours of A-Z and a-z
        {"Ä\xC4\xE4", "Ä\xC4\xE4", "Ä\xC4\xE4"},
        {"a\0B"sv, "a\0b"s, "A\0B"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(ascii_upper(c.text), c.upper) << c.text;
    }
}

TEST(Ascii, ComparesIgnoringAsciiCase) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
        bool starts;  // a begins with b
    };
    const std::vector<Case> cases{
        {"", "", true, true},
        {"Software\\Laragon", "SOFTWARE\\laragon", true, true},
        {"Location: x", "location:", false, true},
        {"HTTPS://host", "https://", false, true},
        {"http://host", "https://", false, false},
        {"htt", "https://", false, false},
        {"Ä", "ä", false, false},
        {"@", "`", false, false},
        {"[", "{", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(starts_with_ignoring_case(c.a, c.b), c.starts) << c.a << " / " << c.b;
    }
}

TEST(Ascii, TrimsTheSixBlanks) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // Space, tab, LF, VT, FF and CR are trimmed from both ends only. No-break space 0xA0 and NUL
    // are kept.
    const std::vector<Case> cases{
        {"", ""},           {" \t\n\v\f\r", ""},        {" \t42\r\n", "42"}, {"a b", "a b"},
        {"\v a \f", "a"},   {"\xA0x\xA0", "\xA0x\xA0"},  // no-break space is not a blank
        {"\0x"sv, "\0x"sv},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

TEST(Ascii, SplitsAtEverySeparatorKeepingEmptyPieces) {
    struct Case {
        std::string_view text;
        char separator;
        std::vector<std::string_view> pieces;
    };
    // n separators give n+1 pieces, so an empty text yields one empty piece and a trailing
    // separator yields a trailing empty piece.
    const std::vector<Case> cases{
        {"", ',', {""}},
        {",", ',', {"", ""}},
        {"a", ',', {"a"}},
        {"a, b,,c,", ',', {"a", " b", "", "c", ""}},
        {":/usr/bin::/bin", ':', {"", "/usr/bin", "", "/bin"}},
        {"Software\\\\Laragon\\", '\\', {"Software", "", "Laragon", ""}},
        {"a\tb\t", '\t', {"a", "b", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.separator), c.pieces) << c.text;
}

}  // namespace
}  // namespace tarnwick::text
