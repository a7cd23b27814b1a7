#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::services {

// A dump that the dump tool began but did not finish: a killed server or tool, or a full disk,
// leaves a file that may end on a whole statement and still lack most of the data.
inline constexpr std::string_view INCOMPLETE_DUMP_TEXT =
    "The backup is incomplete: it ends before the dump's last line";

// A whole dump that goes on after its completion line: nothing the dump tool writes.
inline constexpr std::string_view TEXT_AFTER_DUMP_END_TEXT =
    "The backup goes on after the dump's last line (\"-- Dump completed\"): text was added to "
    "the dump after the tool finished it";

// Tells whether a file that mysqldump or mariadb-dump began also reached the line the tool
// writes last ("-- Dump completed", with the date unless the dump left it out). A file opens as
// such a dump when its first line starts with "-- MySQL dump" or "-- MariaDB dump"; newer
// MariaDB tools put their sandbox-mode line before it, so the second line counts after that one.
// A byte-order mark and line ends of "\r\n" count as an editor leaves them. Files of other
// tools are never taken for cut. Fed in pieces of any size; holds a few bytes whatever the input.
class DumpEnding {
  public:
    void feed(std::string_view bytes);
    // The end of the input: a last line without its line end counts as a line.
    void finish();
    // The input opened as a dump, and its last line holding anything but white space is not the
    // completion line. Meaningful after finish().
    [[nodiscard]] bool cut_short() const;
    // Of a dump cut short: its completion line was there, with more than white space after it.
    [[nodiscard]] bool text_after_end() const;

  private:
    enum class Opening { undecided, after_sandbox_line, dump, other };
    void end_line();

    static constexpr std::size_t HEAD = 64;  // longer than any line start looked at
    Opening opening_ = Opening::undecided;
    std::string head_;             // the current line's first bytes, at most HEAD of them
    bool blank_ = true;            // the current line holds nothing but white space so far
    bool completed_ = false;       // the last line that is not blank is the completion line
    bool ever_completed_ = false;  // a completion line has been seen
    std::size_t lines_ = 0;        // lines ended so far
};

}  // namespace tarnwick::services
