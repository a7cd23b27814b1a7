#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"

namespace tarnwick::services {

// What loading a file through the "mysql" client would do beyond running SQL in its default
// database.
struct SqlFindings {
    // The first client command that starts a program or reads another file (system, \!, source,
    // \.), as the file writes it; empty when there is none.
    std::string client_command;
    // Statements or client commands that select, create or drop databases: USE, CONNECT,
    // CREATE [OR REPLACE] DATABASE|SCHEMA, DROP DATABASE|SCHEMA, use, connect, \u, \r.
    bool selects_databases = false;
    // The names of the databases the file creates or selects (CREATE DATABASE|SCHEMA, USE, \u),
    // unquoted, each once, in the order they first appear.
    std::vector<std::string> databases;
    // What the file does that changes how the client reads the rest of it (an sql_mode holding
    // NO_BACKSLASH_ESCAPES or ANSI_QUOTES, a multi-byte character set whose bytes hide a
    // backslash, a line longer than the client reads); empty when nothing does.
    std::string reading_change;
    // The first statement on accounts or on the server as a whole (GRANT, CREATE USER, SET
    // GLOBAL, SHUTDOWN, ...), its leading words as the file writes them; empty when there is none.
    std::string server_statement;
};

// Reads SQL the way the "mysql" client reads a file it is fed on standard input, line by line:
// its named commands stand at the start of a line between statements or make up a whole
// statement, its short commands (\x) count anywhere outside string literals, backtick identifiers
// and plain comments (inside versioned comments too), and delimiters change as the client changes
// them. Nothing inside a literal or a plain comment counts. Fed in pieces of any size; holds a
// fixed amount of memory whatever the input.
class SqlScanner {
  public:
    void feed(std::string_view bytes);
    void finish();
    // A client command was found: nothing read later can make the file loadable again.
    [[nodiscard]] bool done() const {
        return !snapshot_ && !state_.findings.client_command.empty();
    }
    [[nodiscard]] const SqlFindings& findings() const { return state_.findings; }

  private:
    static constexpr std::size_t LOOKAHEAD = 64 * 1024;

    // Where the reader stands inside a line.
    enum class Mode {
        sql,                 // statement text, or nothing yet
        quoted,              // inside '...', "..." or `...`
        block_comment,       // inside /* ... */ (not a versioned one)
        line_comment,        // after # or -- to the end of the line
        command_parameters,  // the argument of a short command, which the client drops
    };

    // Everything a line can change; copied at the start of a line that may turn out to be one of
    // the client's named commands, and put back when it is one.
    struct State {
        Mode mode = Mode::sql;
        char quote = 0;
        bool versioned = false;  // inside /*! ... */ or /*M! ... */, which the server runs
        bool statement_empty = true;
        std::string delimiter = ";";
        // The leading words of the current statement, upper-cased and cut short; tracking stops
        // at the first token that is not a word. The first one is kept as written too.
        std::array<std::string, 4> words;
        std::string first_word;
        std::size_t word_count = 0;
        bool in_word = false;
        bool words_done = false;
        SqlFindings findings;
    };

    // Follows one line as the client's test for a named command reads it: blanks, a command
    // word, its argument, and whether the line holds "\g" or the delimiter.
    struct NamedCommandLine {
        enum class Phase { blanks, word, gap, quoted_argument, rest, not_a_command };
        Phase phase = Phase::blanks;
        std::string delimiter;  // the one in effect where the line starts
        std::string head;       // the line's first bytes, from which the client reads arguments
        std::string word;
        int command = -1;  // index into the client's command list
        char quote = 0;
        bool argument_seen = false;
        bool escape_next = false;
        bool holds_go = false;
        bool holds_delimiter = false;
        char previous = 0;
    };

    void process(bool at_end);
    [[nodiscard]] int peek(std::size_t offset) const;
    [[nodiscard]] bool delimiter_at(std::size_t at, const std::string& delimiter) const;

    void step();
    void step_sql(int c);
    void step_quoted(int c);
    void step_block_comment(int c);
    void step_command_parameters(int c);
    void start_line();
    void end_line();

    void follow_command_line();
    void follow_command_line_byte(std::size_t at);
    void settle_command_line(bool line_complete);

    void backslash_command();
    void set_delimiter(std::string_view text, bool short_command);
    void statement_boundary();
    void end_word();
    void word_char(char c);
    void other_token();
    void check_words();

    std::string window_;
    std::size_t pos_ = 0;
    bool at_end_ = false;
    bool first_byte_ = true;
    bool at_line_start_ = true;

    State state_;
    std::optional<State> snapshot_;  // set while a line may still be a named command
    NamedCommandLine line_;
    std::size_t line_pos_ = 0;  // how far line_ has read
};

// The text of a verification refused because of such statements or commands.
inline constexpr std::string_view SELECTS_DATABASES_TEXT =
    "the backup selects or creates databases of its own (a dump of several databases), so it "
    "cannot be loaded into a sandbox";

// Scans an open file from its current position to the end, stopping at the first client command.
// The error is the system's text of a failed read.
[[nodiscard]] std::expected<SqlFindings, std::string> scan_sql(platform::FileHandle& file);

}  // namespace tarnwick::services
