#include "services/database/sql_scan.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ascii_case.h"
#include "platform/system_error.h"

namespace tarnwick::services {

namespace {

// The client copies a command line into a 256-byte buffer before reading its argument, and keeps
// a delimiter in 16 bytes: longer ones are cut, not refused.
constexpr std::size_t CLIENT_LINE_BUFFER = 255;
constexpr std::size_t CLIENT_DELIMITER_SIZE = 15;

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_word_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

bool is_quote(int c) { return c == '\'' || c == '"' || c == '`'; }

// The client's own commands that it recognises by name at the start of a line between
// statements, and whether each takes an argument.
struct NamedCommand {
    std::string_view name;
    bool takes_params;
};
constexpr NamedCommand NAMED_COMMANDS[] = {
    {"?", true},        {"clear", false},    {"connect", true},    {"delimiter", true},
    {"edit", false},    {"ego", false},      {"exit", false},      {"go", false},
    {"help", true},     {"nopager", false},  {"notee", false},     {"pager", true},
    {"print", false},   {"prompt", true},    {"quit", false},      {"rehash", false},
    {"source", true},   {"status", false},   {"system", true},     {"tee", true},
    {"use", true},      {"warnings", false}, {"nowarning", false}, {"charset", true},
    {"sandbox", false},
};

// The client's argument reader: the first word after the command, or a quoted text. Short
// commands (\d) unescape every backslash, named ones only a backslash before the quote.
std::optional<std::string> command_argument(std::string_view line, bool short_command) {
    std::size_t i = 0;
    while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
    if (short_command) {
        i += 2;
    } else {
        while (i < line.size() && !is_space(static_cast<unsigned char>(line[i]))) ++i;
    }
    if (i >= line.size()) return std::nullopt;
    while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
    char quote = 0;
    if (i < line.size() && (line[i] == '\'' || line[i] == '"' || line[i] == '`')) quote = line[i++];
    std::string value;
    for (; i < line.size(); ++i) {
        char c = line[i];
        bool escaped = short_command ? (c == '\\' && i + 1 < line.size())
                                     : (c == '\\' && i + 1 < line.size() && quote != 0 &&
                                        line[i + 1] == quote);
        if (escaped) {
            value += line[++i];
            continue;
        }
        if (c == (quote != 0 ? quote : ' ')) {
            quote = 0;
            break;
        }
        value += c;
    }
    if (value.empty() || quote != 0) return std::nullopt;
    return value;
}

constexpr std::size_t LONGEST_COMMAND = 9;  // "delimiter", "nowarning"

int find_named_command(std::string_view word) {
    for (std::size_t i = 0; i < std::size(NAMED_COMMANDS); ++i) {
        if (equals_ignoring_case(word, NAMED_COMMANDS[i].name)) return static_cast<int>(i);
    }
    return -1;
}

// The commands that start a program or read another file.
bool reaches_outside(std::string_view name) { return name == "system" || name == "source"; }

}  // namespace

void SqlScanner::feed(std::string_view bytes) {
    if (done()) return;
    window_.append(bytes);
    process(false);
}

void SqlScanner::finish() {
    at_end_ = true;
    process(true);
    if (!done()) end_line();  // a last line without a line feed
}

int SqlScanner::peek(std::size_t offset) const {
    std::size_t at = pos_ + offset;
    return at < window_.size() ? static_cast<unsigned char>(window_[at]) : -1;
}

bool SqlScanner::delimiter_at(std::size_t at, const std::string& delimiter) const {
    return window_.compare(at, delimiter.size(), delimiter) == 0;
}

void SqlScanner::process(bool at_end) {
    while (!done() && pos_ < window_.size() && (at_end || window_.size() - pos_ > LOOKAHEAD))
        step();
    follow_command_line();
    if (pos_ >= LOOKAHEAD || pos_ >= window_.size()) {
        std::size_t dropped = std::min(pos_, window_.size());
        window_.erase(0, dropped);
        pos_ -= dropped;
        line_pos_ = line_pos_ > dropped ? line_pos_ - dropped : 0;
    }
}

void SqlScanner::step() {
    if (first_byte_) {
        first_byte_ = false;
        if (peek(0) == 0xEF && peek(1) == 0xBB && peek(2) == 0xBF) {
            pos_ += 3;
            return;
        }
    }
    int c = peek(0);
    if (c == '\n') {
        // Each line is read on its own: line comments, short commands' arguments and the
        // client's view of a versioned comment end with it.
        end_line();
        ++pos_;
        at_line_start_ = true;
        return;
    }
    if (at_line_start_) {
        at_line_start_ = false;
        start_line();
    }
    switch (state_.mode) {
        case Mode::sql:
            step_sql(c);
            return;
        case Mode::quoted:
            step_quoted(c);
            return;
        case Mode::block_comment:
            step_block_comment(c);
            return;
        case Mode::command_parameters:
            step_command_parameters(c);
            return;
        case Mode::line_comment: {
            std::size_t stop = at_end_ ? window_.size() : window_.size() - LOOKAHEAD;
            pos_ = std::min(window_.find('\n', pos_), stop);
            return;
        }
    }
}

void SqlScanner::start_line() {
    if (state_.mode != Mode::sql || !state_.statement_empty) return;
    int c = peek(0);
    // Between statements a line that begins with a comment is dropped whole.
    if (c == '#' || (c == '-' && peek(1) == '-')) {
        state_.mode = Mode::line_comment;
        return;
    }
    // The line may be one of the client's named commands, which only its end can tell. Until
    // then it is read as SQL too, and that reading is undone if it was a command.
    snapshot_ = state_;
    line_ = NamedCommandLine{};
    line_.delimiter = state_.delimiter;
    line_pos_ = pos_;
}

void SqlScanner::end_line() {
    follow_command_line();
    settle_command_line(true);
    end_word();
    state_.versioned = false;
    if (state_.mode == Mode::line_comment || state_.mode == Mode::command_parameters)
        state_.mode = Mode::sql;
}

void SqlScanner::step_sql(int c) {
    if (c == '\\') {
        backslash_command();
        return;
    }
    if (delimiter_at(pos_, state_.delimiter)) {
        pos_ += state_.delimiter.size();
        statement_boundary();
        return;
    }
    if (c == '#' || (c == '-' && peek(1) == '-' && (peek(2) < 0 || is_space(peek(2))))) {
        end_word();
        state_.mode = Mode::line_comment;
        ++pos_;
        return;
    }
    if (c == '/' && peek(1) == '*') {
        end_word();
        if (peek(2) == '!' || (peek(2) == 'M' && peek(3) == '!')) {
            // The server runs what a versioned comment holds, so its inside is read as SQL; the
            // version number is no word of the statement.
            state_.versioned = true;
            state_.statement_empty = false;
            pos_ += peek(2) == '!' ? 3 : 4;
            for (int digits = 0; digits < 6 && peek(0) >= '0' && peek(0) <= '9'; ++digits) ++pos_;
        } else {
            state_.mode = Mode::block_comment;
            pos_ += 2;
        }
        return;
    }
    if (state_.versioned && c == '*' && peek(1) == '/') {
        end_word();
        state_.versioned = false;
        pos_ += 2;
        return;
    }
    if (is_space(c)) {
        end_word();
        ++pos_;
        return;
    }
    state_.statement_empty = false;
    if (is_quote(c)) {
        state_.quote = static_cast<char>(c);
        state_.mode = Mode::quoted;
        other_token();
    } else if (is_word_char(c)) {
        word_char(static_cast<char>(c));
    } else {
        other_token();
    }
    ++pos_;
}

void SqlScanner::step_quoted(int c) {
    char quote = state_.quote;
    if (c != '\\' && c != quote) {
        // Most of a dump is string data: jump to the next byte that can matter.
        std::size_t stop = at_end_ ? window_.size() : window_.size() - LOOKAHEAD;
        const char stops[] = {quote, '\\', '\n'};
        std::size_t next =
            std::string_view(window_).find_first_of(std::string_view(stops, 3), pos_ + 1);
        pos_ = std::min(next, stop);
        return;
    }
    if (c == '\\' && quote != '`') {
        int next = peek(1);
        pos_ += (next < 0 || next == '\n') ? 1 : 2;
        return;
    }
    if (c == quote) {
        state_.quote = 0;
        state_.mode = Mode::sql;
    }
    ++pos_;
}

void SqlScanner::step_block_comment(int c) {
    if (c == '*' && peek(1) == '/') {
        if (!state_.versioned) {
            state_.mode = Mode::sql;
            pos_ += 2;
            return;
        }
        // A plain comment inside a versioned one: the client takes this end for the versioned
        // comment's and reads on in the plain one.
        state_.versioned = false;
    }
    ++pos_;
}

void SqlScanner::step_command_parameters(int c) {
    // A short command's argument runs to the end of the versioned comment it stands in, else to
    // the next delimiter (which it swallows) or the end of the line.
    if (state_.versioned) {
        if (c == '*' && peek(1) == '/') {
            state_.mode = Mode::sql;
            return;
        }
    } else if (delimiter_at(pos_, state_.delimiter)) {
        pos_ += state_.delimiter.size();
        state_.mode = Mode::sql;
        return;
    }
    ++pos_;
}

void SqlScanner::follow_command_line() {
    while (snapshot_ && line_pos_ < pos_) follow_command_line_byte(line_pos_++);
}

void SqlScanner::follow_command_line_byte(std::size_t at) {
    using Phase = NamedCommandLine::Phase;
    char c = window_[at];
    auto& line = line_;
    // The CR of a CR LF line end is no part of the line.
    if (c == '\r' && (at + 1 < window_.size() ? window_[at + 1] == '\n' : at_end_)) return;
    if (line.head.size() < CLIENT_LINE_BUFFER) line.head += c;
    if (line.phase != Phase::blanks) {
        if (line.previous == '\\' && c == 'g') line.holds_go = true;
        if (delimiter_at(at, line.delimiter)) line.holds_delimiter = true;
    }
    switch (line.phase) {
        case Phase::blanks:
            if (is_space(static_cast<unsigned char>(c))) break;
            line.phase = Phase::word;
            [[fallthrough]];
        case Phase::word:
            if (c == ' ' || c == '\t') {
                line.command = find_named_command(line.word);
                line.phase = line.command < 0 ? Phase::not_a_command : Phase::gap;
            } else if (line.word.size() >= LONGEST_COMMAND) {
                line.phase = Phase::not_a_command;
            } else {
                line.word += c;
            }
            break;
        case Phase::gap:
            if (is_space(static_cast<unsigned char>(c))) break;
            if (!NAMED_COMMANDS[line.command].takes_params) {
                line.phase = Phase::not_a_command;
            } else if (is_quote(static_cast<unsigned char>(c))) {
                line.quote = c;
                line.phase = Phase::quoted_argument;
            } else {
                line.phase = Phase::rest;
            }
            break;
        case Phase::quoted_argument:
            // A quoted argument must be closed on the line and hold something; a backslash
            // before the quote makes that quote part of it.
            if (line.escape_next) {
                line.escape_next = false;
                line.argument_seen = true;
            } else if (c == '\\' && at + 1 < window_.size() && window_[at + 1] == line.quote) {
                line.escape_next = true;
            } else if (c == line.quote) {
                line.phase = line.argument_seen ? Phase::rest : Phase::not_a_command;
            } else {
                line.argument_seen = true;
            }
            break;
        case Phase::rest:
        case Phase::not_a_command:
            break;
    }
    line.previous = c;
    if (line.phase == Phase::not_a_command) settle_command_line(false);
}

void SqlScanner::settle_command_line(bool line_complete) {
    using Phase = NamedCommandLine::Phase;
    if (!snapshot_) return;
    bool is_command = false;
    if (line_complete) {
        if (line_.phase == Phase::word) line_.command = find_named_command(line_.word);
        bool shape =
            line_.command >= 0 &&
            (line_.phase == Phase::word || line_.phase == Phase::gap || line_.phase == Phase::rest);
        // A line holding "\g", or the delimiter (unless it sets one), is SQL to the client.
        is_command = shape && !line_.holds_go &&
                     (NAMED_COMMANDS[line_.command].name == "delimiter" || !line_.holds_delimiter);
    }
    if (!is_command) {
        snapshot_.reset();
        return;
    }
    state_ = std::move(*snapshot_);
    snapshot_.reset();
    std::string_view name = NAMED_COMMANDS[line_.command].name;
    if (reaches_outside(name) && state_.findings.client_command.empty())
        state_.findings.client_command = line_.word;
    if (name == "use" || name == "connect") state_.findings.selects_databases = true;
    if (name == "delimiter") set_delimiter(line_.head, false);
}

void SqlScanner::set_delimiter(std::string_view text, bool short_command) {
    auto value = command_argument(text.substr(0, CLIENT_LINE_BUFFER), short_command);
    if (!value || value->find('\\') != std::string::npos) return;
    state_.delimiter = value->substr(0, CLIENT_DELIMITER_SIZE);
}

void SqlScanner::backslash_command() {
    int next = peek(1);
    if (next < 0 || next == '\n') {
        ++pos_;
        return;
    }
    auto with_parameters = [this] {
        pos_ += 2;
        state_.mode = Mode::command_parameters;
    };
    switch (next) {
        case '!':
        case '.':
            if (state_.findings.client_command.empty())
                state_.findings.client_command = std::string{'\\', static_cast<char>(next)};
            with_parameters();
            return;
        case 'u':
        case 'r':
            state_.findings.selects_databases = true;
            with_parameters();
            return;
        case 'g':
        case 'G':
        case 'c':
            pos_ += 2;
            statement_boundary();
            return;
        case 'd': {
            std::string_view rest = std::string_view(window_).substr(pos_, CLIENT_LINE_BUFFER + 1);
            rest = rest.substr(0, rest.find('\n'));
            if (rest.size() > CLIENT_LINE_BUFFER)
                rest = rest.substr(0, CLIENT_LINE_BUFFER);
            else if (!rest.empty() && rest.back() == '\r')
                rest.remove_suffix(1);
            set_delimiter(rest, true);
            with_parameters();  // up to the new delimiter
            return;
        }
        case '?':
        case 'h':
        case 'P':
        case 'R':
        case 'T':
        case 'C':
            with_parameters();
            return;
        case 'e':
        case 'q':
        case 'n':
        case 't':
        case 'p':
        case 's':
        case '#':
        case 'W':
        case 'w':
        case '-':
            pos_ += 2;
            return;
        default:
            // \N and unknown commands stay in the statement as they are.
            state_.statement_empty = false;
            other_token();
            pos_ += 2;
            return;
    }
}

void SqlScanner::statement_boundary() {
    end_word();
    state_.statement_empty = true;
    state_.word_count = 0;
    state_.words_done = false;
    state_.first_word.clear();
}

void SqlScanner::end_word() {
    if (!state_.in_word) return;
    state_.in_word = false;
    ++state_.word_count;
    check_words();
}

void SqlScanner::word_char(char c) {
    if (state_.words_done) return;
    if (!state_.in_word) {
        if (state_.word_count >= state_.words.size()) {
            state_.words_done = true;
            return;
        }
        state_.in_word = true;
        state_.words[state_.word_count].clear();
    }
    auto& word = state_.words[state_.word_count];
    if (word.size() < 16) {
        word += ascii_upper(c);
        if (state_.word_count == 0) state_.first_word += c;
    }
}

void SqlScanner::other_token() {
    end_word();
    state_.words_done = true;
}

void SqlScanner::check_words() {
    const auto& words = state_.words;
    auto is = [&words](std::size_t i, std::string_view text) { return words[i] == text; };
    auto names_database = [&](std::size_t i) { return is(i, "DATABASE") || is(i, "SCHEMA"); };
    auto& findings = state_.findings;
    switch (state_.word_count) {
        case 1:
            if (is(0, "USE") || is(0, "CONNECT")) findings.selects_databases = true;
            // A statement that ends at the delimiter and reads as a named command is run as one.
            if ((is(0, "SYSTEM") || is(0, "SOURCE")) && findings.client_command.empty())
                findings.client_command = state_.first_word;
            break;
        case 2:
            if ((is(0, "CREATE") || is(0, "DROP")) && names_database(1))
                findings.selects_databases = true;
            break;
        case 4:
            if (is(0, "CREATE") && is(1, "OR") && is(2, "REPLACE") && names_database(3))
                findings.selects_databases = true;
            break;
        default:
            break;
    }
}

std::expected<SqlFindings, std::string> scan_sql(platform::FileHandle& file) {
    SqlScanner scanner;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        auto got = file.read(buffer);
        if (!got) {
            if (got.error() == EINTR) continue;
            return std::unexpected(platform::system_error_text(got.error()));
        }
        if (*got == 0) break;
        scanner.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
        if (scanner.done()) return scanner.findings();
    }
    scanner.finish();
    return scanner.findings();
}

}  // namespace tarnwick::services
