#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::text {

// ASCII-only text helpers for commands, options, keywords, file names and registry names, never
// for text in a user's language: no locale is consulted, and bytes outside A-Z and a-z keep
// their case. None of them fails.

// `c` with A-Z turned to a-z.
[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `c` with a-z turned to A-Z.
[[nodiscard]] constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with every A-Z turned to a-z.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// `text` with every a-z turned to A-Z.
[[nodiscard]] std::string ascii_upper(std::string_view text);

// Whether every byte of `text` is 0-9 or a-f: the hexadecimal digits the program writes into
// names of its own.
[[nodiscard]] constexpr bool is_lower_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Whether every byte of `text` is an ASCII letter or digit, as mkstemp's unique part is.
[[nodiscard]] constexpr bool is_ascii_alnum(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// Whether `a` and `b` hold the same bytes once ASCII letters are folded.
[[nodiscard]] constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Whether `whole` begins with `prefix` once ASCII letters are folded.
[[nodiscard]] constexpr bool starts_with_ignoring_case(std::string_view whole,
                                                       std::string_view prefix) {
    return equals_ignoring_case(whole.substr(0, prefix.size()), prefix);
}

// The blanks `trim` removes: what std::isspace takes in the C locale.
inline constexpr std::string_view BLANKS = " \t\n\v\f\r";

// `text` without BLANKS at either end; empty when it holds nothing else.
[[nodiscard]] std::string_view trim(std::string_view text);

// The pieces of `text` between every `separator`, in order, empty pieces kept: "" is one empty
// piece, and "a,,b," is "a", "", "b", "". The pieces point into `text`.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace tarnwick::text
