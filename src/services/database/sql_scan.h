#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::services {

// Reads SQL the way the "mysql" client reads a file it is fed, and notices everything that would
// make the load act on another database than the default one: the statements USE, CONNECT,
// CREATE [OR REPLACE] DATABASE|SCHEMA and DROP DATABASE|SCHEMA at the start of a statement (inside
// versioned comments too), and the client commands use, connect, \u and \r. Nothing inside a
// string literal, a backtick identifier or an ordinary comment counts. Fed in pieces of any size;
// holds a fixed amount of memory whatever the input.
class SqlScanner {
  public:
    void feed(std::string_view bytes);
    void finish();
    [[nodiscard]] bool found() const { return found_; }

  private:
    static constexpr std::size_t LOOKAHEAD = 64 * 1024;

    void process(bool at_end);
    [[nodiscard]] int peek(std::size_t offset) const;
    void step();
    void line_start();
    void backslash_command();
    void skip_command_parameters();
    void statement_boundary();
    void end_word();
    void word_char(char c);
    void other_token();
    void check_words();

    std::string window_;
    std::size_t pos_ = 0;
    bool at_end_ = false;
    bool found_ = false;
    bool first_byte_ = true;

    std::string delimiter_ = ";";
    char quote_ = 0;
    bool ml_comment_ = false;
    bool ss_comment_ = false;
    bool line_comment_ = false;
    bool at_line_start_ = true;
    bool statement_empty_ = true;

    // The leading words of the current statement, upper-cased and cut short; tracking stops at
    // the first token that is not a word.
    std::array<std::string, 4> words_;
    std::size_t word_count_ = 0;
    bool in_word_ = false;
    bool words_done_ = false;
};

// The text of a verification refused because of such statements or commands.
inline constexpr std::string_view SELECTS_DATABASES_TEXT =
    "the backup selects or creates databases of its own (a dump of several databases), so it "
    "cannot be loaded into a sandbox";

// Scans an open file from its current position to the end. True when it selects, creates or
// drops databases; the error is the system's text of a failed read.
[[nodiscard]] std::expected<bool, std::string> sql_selects_databases(int fd);

}  // namespace tarnwick::services
