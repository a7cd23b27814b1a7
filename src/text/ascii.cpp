/*
 * Builds case-folded copies, and views that borrow from their argument. The results of trim and
 * split stay valid only while the text they were given does.
 */
#include "text/ascii.h"

namespace tarnwick::text {

std::string ascii_lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ascii_lower(c);
    return result;
}

std::string ascii_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ascii_upper(c);
    return result;
}

std::string_view trim(std::string_view text) {
    auto start = text.find_first_not_of(BLANKS);
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(BLANKS);
    // For "  ab " start is 2 and end is 3, so substr(2, 2) gives "ab".
    return text.substr(start, end - start + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        // The last piece is taken by substr(0, npos), which runs to the end, so "a," ends with an
        // empty piece.
        if (end == std::string_view::npos) return pieces;
        text.remove_prefix(end + 1);
    }
}

}  // namespace tarnwick::text
