#include "services/database/sql_scan.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/system_error.h"

namespace tarnwick::services {

namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_word_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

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

}  // namespace

void SqlScanner::feed(std::string_view bytes) {
    if (found_) return;
    window_.append(bytes);
    process(false);
}

void SqlScanner::finish() {
    at_end_ = true;
    process(true);
    end_word();
}

int SqlScanner::peek(std::size_t offset) const {
    std::size_t at = pos_ + offset;
    return at < window_.size() ? static_cast<unsigned char>(window_[at]) : -1;
}

void SqlScanner::process(bool at_end) {
    while (!found_ && pos_ < window_.size() && (at_end || window_.size() - pos_ > LOOKAHEAD))
        step();
    if (pos_ >= LOOKAHEAD || pos_ >= window_.size()) {
        window_.erase(0, std::min(pos_, window_.size()));
        pos_ = 0;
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
        // Each line is read on its own: line comments and the client's view of a versioned
        // comment end with it.
        end_word();
        ++pos_;
        at_line_start_ = true;
        ss_comment_ = false;
        line_comment_ = false;
        return;
    }
    if (line_comment_) {
        ++pos_;
        return;
    }
    if (at_line_start_) {
        at_line_start_ = false;
        line_start();
        if (line_comment_ || peek(0) == '\n' || pos_ >= window_.size()) return;
        c = peek(0);
    }
    if (ml_comment_) {
        if (c == '*' && peek(1) == '/') {
            if (!ss_comment_) {
                ml_comment_ = false;
                pos_ += 2;
                return;
            }
            ss_comment_ = false;
        }
        ++pos_;
        return;
    }
    if (quote_ != 0) {
        if (c != '\\' && c != quote_) {
            // Most of a dump is string data: jump to the next byte that can matter.
            std::size_t stop = at_end_ ? window_.size() : window_.size() - LOOKAHEAD;
            const char stops[] = {quote_, '\\', '\n'};
            std::size_t next =
                std::string_view(window_).find_first_of(std::string_view(stops, 3), pos_ + 1);
            pos_ = std::min(next, stop);
            return;
        }
        if (c == '\\' && quote_ != '`') {
            int next = peek(1);
            pos_ += (next < 0 || next == '\n') ? 1 : 2;
            return;
        }
        if (c == quote_) quote_ = 0;
        ++pos_;
        return;
    }
    if (c == '\\') {
        backslash_command();
        return;
    }
    if (window_.compare(pos_, delimiter_.size(), delimiter_) == 0) {
        pos_ += delimiter_.size();
        statement_boundary();
        return;
    }
    if (c == '#' || (c == '-' && peek(1) == '-' && (peek(2) < 0 || is_space(peek(2))))) {
        end_word();
        line_comment_ = true;
        ++pos_;
        return;
    }
    if (c == '/' && peek(1) == '*') {
        end_word();
        if (peek(2) == '!' || (peek(2) == 'M' && peek(3) == '!')) {
            // The server runs what a versioned comment holds, so its inside is read as SQL; the
            // version number is no word of the statement.
            ss_comment_ = true;
            statement_empty_ = false;
            pos_ += peek(2) == '!' ? 3 : 4;
            for (int digits = 0; digits < 6 && peek(0) >= '0' && peek(0) <= '9'; ++digits) ++pos_;
        } else {
            ml_comment_ = true;
            pos_ += 2;
        }
        return;
    }
    if (ss_comment_ && c == '*' && peek(1) == '/') {
        end_word();
        ss_comment_ = false;
        pos_ += 2;
        return;
    }
    if (is_space(c)) {
        end_word();
        ++pos_;
        return;
    }
    statement_empty_ = false;
    if (c == '\'' || c == '"' || c == '`') {
        quote_ = static_cast<char>(c);
        other_token();
    } else if (is_word_char(c)) {
        word_char(static_cast<char>(c));
    } else {
        other_token();
    }
    ++pos_;
}

void SqlScanner::line_start() {
    if (quote_ != 0 || ml_comment_ || !statement_empty_) return;
    int c = peek(0);
    // Between statements a line that begins with a comment is dropped whole.
    if (c == '#' || (c == '-' && peek(1) == '-')) {
        line_comment_ = true;
        return;
    }

    // Between statements a line may be one of the client's named commands. It needs the whole
    // line; one longer than the look-ahead is read as SQL.
    std::size_t limit = std::min(window_.size(), pos_ + LOOKAHEAD);
    std::size_t end = window_.find('\n', pos_);
    if (end == std::string::npos || end > limit) {
        if (!at_end_ || limit < window_.size()) return;
        end = window_.size();
    }
    std::string_view line(window_.data() + pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t start = 0;
    while (start < line.size() && is_space(static_cast<unsigned char>(line[start]))) ++start;
    std::string_view name = line.substr(start);
    if (name.find("\\g") != std::string_view::npos) return;
    std::size_t word_end = name.find_first_of(" \t");
    std::string_view word = name.substr(0, word_end);
    const NamedCommand* command = nullptr;
    for (const auto& candidate : NAMED_COMMANDS) {
        if (equals_ignoring_case(word, candidate.name)) command = &candidate;
    }
    if (command == nullptr) return;
    bool is_delimiter = command->name == "delimiter";
    if (!is_delimiter && name.find(delimiter_) != std::string_view::npos) return;
    bool has_args = false;
    if (word_end != std::string_view::npos) {
        has_args = name.find_first_not_of(" \t\r\v\f", word_end) != std::string_view::npos;
    }
    if (has_args && (!command->takes_params || !command_argument(name, false))) return;

    if (command->name == "use" || command->name == "connect") found_ = true;
    if (is_delimiter) {
        auto value = command_argument(line.substr(0, 255), false);
        if (value && value->find('\\') == std::string::npos) delimiter_ = *value;
    }
    pos_ = end;  // the newline, if any, is read next
}

void SqlScanner::backslash_command() {
    int next = peek(1);
    if (next < 0 || next == '\n') {
        ++pos_;
        return;
    }
    switch (next) {
        case 'u':
        case 'r':
            found_ = true;
            pos_ += 2;
            return;
        case 'g':
        case 'G':
        case 'c':
            pos_ += 2;
            statement_boundary();
            return;
        case 'd': {
            std::size_t end = window_.find('\n', pos_);
            if (end == std::string::npos) end = window_.size();
            std::string_view rest(window_.data() + pos_, std::min<std::size_t>(end - pos_, 255));
            if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
            auto value = command_argument(rest, true);
            if (value && value->find('\\') == std::string::npos) delimiter_ = *value;
            pos_ += 2;
            skip_command_parameters();
            return;
        }
        case '?':
        case 'h':
        case 'P':
        case 'R':
        case '.':
        case '!':
        case 'T':
        case 'C':
            pos_ += 2;
            skip_command_parameters();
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
            statement_empty_ = false;
            other_token();
            pos_ += 2;
            return;
    }
}

void SqlScanner::skip_command_parameters() {
    // A command's argument runs to the end of the versioned comment it stands in, else to the
    // next delimiter (which it swallows) or the end of the line.
    while (pos_ < window_.size() && peek(0) != '\n') {
        if (ss_comment_) {
            if (peek(0) == '*' && peek(1) == '/') return;
        } else if (window_.compare(pos_, delimiter_.size(), delimiter_) == 0) {
            pos_ += delimiter_.size();
            return;
        }
        ++pos_;
    }
}

void SqlScanner::statement_boundary() {
    end_word();
    statement_empty_ = true;
    word_count_ = 0;
    words_done_ = false;
}

void SqlScanner::end_word() {
    if (!in_word_) return;
    in_word_ = false;
    ++word_count_;
    check_words();
}

void SqlScanner::word_char(char c) {
    if (words_done_) return;
    if (!in_word_) {
        if (word_count_ >= words_.size()) {
            words_done_ = true;
            return;
        }
        in_word_ = true;
        words_[word_count_].clear();
    }
    auto& word = words_[word_count_];
    if (word.size() < 16) word += upper(c);
}

void SqlScanner::other_token() {
    end_word();
    words_done_ = true;
}

void SqlScanner::check_words() {
    auto is = [this](std::size_t i, std::string_view text) { return words_[i] == text; };
    auto names_database = [&](std::size_t i) { return is(i, "DATABASE") || is(i, "SCHEMA"); };
    switch (word_count_) {
        case 1:
            if (is(0, "USE") || is(0, "CONNECT")) found_ = true;
            break;
        case 2:
            if ((is(0, "CREATE") || is(0, "DROP")) && names_database(1)) found_ = true;
            break;
        case 4:
            if (is(0, "CREATE") && is(1, "OR") && is(2, "REPLACE") && names_database(3))
                found_ = true;
            break;
        default:
            break;
    }
}

std::expected<bool, std::string> sql_selects_databases(int fd) {
    SqlScanner scanner;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::last_system_error_text());
        }
        if (got == 0) break;
        scanner.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (scanner.found()) return true;
    }
    scanner.finish();
    return scanner.found();
}

}  // namespace tarnwick::services
