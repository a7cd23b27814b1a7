/*
 * Follows a stream line by line to tell whether a dump ended on its completion line. feed splits
 * pieces at newlines and keeps, for each line, only its first HEAD bytes and whether it is blank
 * so far. end_line reads the opening from the first line, or the second after the sandbox line,
 * and notes whether each non-blank line is the completion line. finish must come before cut_short
 * or text_after_end, so that an unended last line counts.
 */
#include "services/database/dump_ending.h"

namespace tarnwick::services {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view MARIADB_SANDBOX_LINE = "/*M!999999\\- enable the sandbox mode */";
constexpr std::string_view COMPLETION_LINE = "-- Dump completed";
constexpr std::string_view WHITE_SPACE = " \t\r\f\v";

bool is_dump_header(std::string_view line) {
    return line.starts_with("-- MySQL dump") || line.starts_with("-- MariaDB dump");
}

}  // namespace

void DumpEnding::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        auto piece = bytes.substr(0, end);
        if (head_.size() < HEAD) head_.append(piece.substr(0, HEAD - head_.size()));
        // Once false, this stays false until end_line, since one line may span several feed calls.
        if (blank_) blank_ = piece.find_first_not_of(WHITE_SPACE) == std::string_view::npos;
        if (end == std::string_view::npos) return;
        end_line();
        bytes.remove_prefix(end + 1);
    }
}

void DumpEnding::finish() {
    if (!head_.empty()) end_line();
}

bool DumpEnding::cut_short() const { return opening_ == Opening::dump && !completed_; }

bool DumpEnding::text_after_end() const { return cut_short() && ever_completed_; }

void DumpEnding::end_line() {
    std::string_view line = head_;
    if (lines_ == 0) {
        if (line.starts_with(BYTE_ORDER_MARK)) line.remove_prefix(BYTE_ORDER_MARK.size());
        opening_ = is_dump_header(line)                     ? Opening::dump
                   : line.starts_with(MARIADB_SANDBOX_LINE) ? Opening::after_sandbox_line
                                                            : Opening::other;
    } else if (opening_ == Opening::after_sandbox_line) {
        opening_ = is_dump_header(line) ? Opening::dump : Opening::other;
    }
    // A blank line keeps the earlier answer, so white space after the completion line still counts
    // as complete.
    if (!blank_) completed_ = line.starts_with(COMPLETION_LINE);
    ever_completed_ = ever_completed_ || completed_;
    ++lines_;
    head_.clear();
    blank_ = true;
}

}  // namespace tarnwick::services
