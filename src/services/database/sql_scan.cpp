#include "services/database/sql_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/system_error.h"
#include "text/ascii.h"

namespace tarnwick::services {

namespace {

// The client copies a command line into a 256-byte buffer before reading its argument, and keeps
// a delimiter in 16 bytes: longer ones are cut, not refused.
constexpr std::size_t CLIENT_LINE_BUFFER = 255;
constexpr std::size_t CLIENT_DELIMITER_SIZE = 15;
constexpr std::uint64_t CLIENT_INPUT_LINE = SqlScanner::CLIENT_INPUT_LINE;

// How the client reads quoted text, as the session's sql_mode makes it: as usual, under
// ANSI_QUOTES (no escapes in "..."), or under NO_BACKSLASH_ESCAPES (no escapes at all). A set of
// them is a mask of these bits.
constexpr unsigned USUAL = 1;
constexpr unsigned ANSI = 2;
constexpr unsigned NO_ESCAPES = 4;
constexpr unsigned ANY_READING = USUAL | ANSI | NO_ESCAPES;

// The readers one scan may run at once; a reader that would need more reads on in the bare bytes.
constexpr std::size_t MAX_READERS = 6;

// A token's text is kept up to this length.
constexpr std::size_t TOKEN_TEXT = 256;
// A finding's text (the leading words, what changed the reading) is kept up to this length.
constexpr std::size_t FINDING_TEXT = 160;

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_word_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

bool is_quote(int c) { return c == '\'' || c == '"' || c == '`'; }

// Which of the readings take a backslash inside text in these quotes for an escape.
unsigned escaping_of(char quote, unsigned readings) {
    return quote == '`' ? 0u : quote == '"' ? readings & USUAL : readings & (USUAL | ANSI);
}

// How the reading of a statement's rows takes a byte outside quoted text (skip_plain_rows): as
// part of a word, a blank, a punctuation token of its own, the start of quoted text, a "-" (a
// comment when another follows), or a byte it leaves to step_sql (ROW_STOP).
constexpr unsigned char ROW_STOP = 0;
constexpr unsigned char ROW_WORD = 1;
constexpr unsigned char ROW_BLANK = 2;
constexpr unsigned char ROW_PUNCT = 3;
constexpr unsigned char ROW_QUOTE = 4;
constexpr unsigned char ROW_DASH = 5;
constexpr std::array<unsigned char, 256> ROW_BYTES = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0x21; c < 0x7F; ++c) kinds[c] = ROW_PUNCT;
    for (int c = 'a'; c <= 'z'; ++c) kinds[c] = ROW_WORD;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = ROW_WORD;
    for (int c = '0'; c <= '9'; ++c) kinds[c] = ROW_WORD;
    kinds['_'] = kinds['$'] = ROW_WORD;
    for (char c : {' ', '\t', '\r', '\v', '\f'}) kinds[static_cast<unsigned char>(c)] = ROW_BLANK;
    for (char c : {'\'', '"', '`'}) kinds[static_cast<unsigned char>(c)] = ROW_QUOTE;
    kinds['-'] = ROW_DASH;
    // A short command, a comment, a variable or a statement's end: read one by one.
    for (char c : {'\\', '#', '/', '@', ';'}) kinds[static_cast<unsigned char>(c)] = ROW_STOP;
    return kinds;
}();

// Whether a word among a statement's rows can change what the scan finds (anywhere, classify and
// on_token look at it): a word that begins with C, D or I, or one of these. A number, or a word
// longer than any the rules compare, never does.
bool counts_in_rows(std::string_view word) {
    if (word.size() > 32 || (word[0] >= '0' && word[0] <= '9')) return false;
    char first = text::ascii_upper(word[0]);
    if (first == 'C' || first == 'D' || first == 'I') return true;
    static constexpr std::string_view WORDS[] = {"GRANT", "REVOKE", "SONAME", "LOAD",
                                                 "SET",   "BEGIN",  "ATOMIC", "THEN",
                                                 "ELSE",  "LOOP",   "REPEAT"};
    return std::any_of(std::begin(WORDS), std::end(WORDS), [&](std::string_view counted) {
        return text::equals_ignoring_case(word, counted);
    });
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same 32 bytes at a time, where the processor has AVX2 (told at run time).
__attribute__((target("avx2"))) std::size_t find_first_of3_avx2(const char* data, std::size_t from,
                                                                std::size_t end, char a, char b,
                                                                char c) {
    // No lambdas here: they would not take the function's target.
    const __m256i want_a = _mm256_set1_epi8(a);
    const __m256i want_b = _mm256_set1_epi8(b);
    const __m256i want_c = _mm256_set1_epi8(c);
    for (; from + 32 <= end; from += 32) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from));
        __m256i hit = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, want_a), _mm256_cmpeq_epi8(bytes, want_b)),
            _mm256_cmpeq_epi8(bytes, want_c));
        if (auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)); bits != 0)
            return from + static_cast<std::size_t>(std::countr_zero(bits));
    }
    for (; from < end; ++from) {
        char byte = data[from];
        if (byte == a || byte == b || byte == c) return from;
    }
    return end;
}
#endif

// The first of [from, end) that holds a, b or c; end where none does. Most of a dump is quoted
// text in which no byte matters, crossed here 64 bytes at a time.
std::size_t find_first_of3(const char* data, std::size_t from, std::size_t end, char a, char b,
                           char c) {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return find_first_of3_avx2(data, from, end, a, b, c);
#endif
#if defined(__SSE2__)
    const __m128i want_a = _mm_set1_epi8(a);
    const __m128i want_b = _mm_set1_epi8(b);
    const __m128i want_c = _mm_set1_epi8(c);
    auto hits = [&](std::size_t at) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        return _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, want_a), _mm_cmpeq_epi8(bytes, want_b)),
            _mm_cmpeq_epi8(bytes, want_c));
    };
    auto first = [](__m128i hit) { return static_cast<unsigned>(_mm_movemask_epi8(hit)); };
    for (; from + 64 <= end; from += 64) {
        __m128i h0 = hits(from);
        __m128i h1 = hits(from + 16);
        __m128i h2 = hits(from + 32);
        __m128i h3 = hits(from + 48);
        if (first(_mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3))) == 0) continue;
        std::uint64_t mask = first(h0) | (first(h1) << 16) |
                             (static_cast<std::uint64_t>(first(h2) | (first(h3) << 16)) << 32);
        return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
    for (; from + 16 <= end; from += 16)
        if (unsigned hit = first(hits(from)); hit != 0)
            return from + static_cast<std::size_t>(std::countr_zero(hit));
#endif
    for (; from < end; ++from) {
        char byte = data[from];
        if (byte == a || byte == b || byte == c) return from;
    }
    return end;
}

std::string cut(std::string text) {
    if (text.size() > FINDING_TEXT) text.resize(FINDING_TEXT);
    return text;
}

// The client's argument reader: the first word after the command, or a quoted text, ending only
// at a space (a CR of a CR LF line end stays in it). Short commands (\C) unescape every
// backslash, named ones only a backslash before the quote. Under latin1 the client takes 0xA0
// for a blank too.
std::optional<std::string> command_argument(std::string_view line, bool short_command,
                                            bool latin1) {
    auto blank = [latin1](char c) {
        auto b = static_cast<unsigned char>(c);
        return is_space(b) || (latin1 && b == 0xA0);
    };
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (short_command) {
        i += 2;
    } else {
        while (i < line.size() && !blank(line[i])) ++i;
    }
    if (i >= line.size()) return std::nullopt;
    while (i < line.size() && blank(line[i])) ++i;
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

// The letter a byte weighs as in latin1_swedish_ci, in which the client compares the names of its
// commands whatever its character set (measured with MariaDB 10.11: "D\xC9LIMITER" is DELIMITER
// under utf8mb4 too); 0 for a byte that is no letter of a name. As WEIGHT_STRING gives them.
char latin1_letter(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c < 0x80) return static_cast<char>(c);
    switch (c & ~0x20u) {  // the small letters lie 0x20 above the capitals
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC3:
            return 'A';
        case 0xC7:
            return 'C';
        case 0xC8:
        case 0xC9:
        case 0xCA:
        case 0xCB:
            return 'E';
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return 'I';
        case 0xD0:
            return 'D';
        case 0xD1:
            return 'N';
        case 0xD2:
        case 0xD3:
        case 0xD4:
        case 0xD5:
            return 'O';
        case 0xD9:
        case 0xDA:
        case 0xDB:
            return 'U';
        case 0xDC:
        case 0xDD:
            return 'Y';
        default:
            return 0;
    }
}

// Whether `bytes` is the name `upper` (in capitals) as the client compares names.
bool latin1_equals(std::string_view bytes, std::string_view upper) {
    if (bytes.size() != upper.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (latin1_letter(static_cast<unsigned char>(bytes[i])) != upper[i]) return false;
    return true;
}

// The client under --binary-mode takes a line for DELIMITER when its first word begins with those
// nine letters, whatever follows them ("DELIMITERX ;;" sets ";;").
constexpr std::size_t DELIMITER_NAME = 9;
bool begins_with_delimiter(std::string_view word) {
    return word.size() >= DELIMITER_NAME &&
           latin1_equals(word.substr(0, DELIMITER_NAME), "DELIMITER");
}

// The commands of a client without --binary-mode that start a program, read another file or
// connect elsewhere, matched as that client matched them. Under --binary-mode they are SQL to the
// client, so they change nothing of the reading; a file that holds them is still refused.
bool reaches_outside(std::string_view word) {
    return latin1_equals(word, "SYSTEM") || latin1_equals(word, "SOURCE") ||
           latin1_equals(word, "CONNECT");
}

// Character sets in which a byte 0x5C (and 0x60) can follow a lead byte, so a backslash or a
// backtick the scan sees is part of a character to the client.
bool hides_ascii(std::string_view name) {
    static constexpr std::string_view NAMES[] = {
        "big5",        "big5hkscs", "cp950",     "cp932",     "ms932",  "windows-31j",
        "windows_31j", "sjis",      "shift_jis", "shift-jis", "x-sjis", "sjis-win",
        "gbk",         "cp936",     "gb18030",   "gb-18030",  "ms936",  "windows-936",
    };
    std::string folded = text::ascii_lower(name);
    return std::find(std::begin(NAMES), std::end(NAMES), folded) != std::end(NAMES);
}

// What "\C name" makes of the client's character set, as far as its reading goes.
enum class ClientCharset {
    not_one,     // no character set's name (the client keeps its own): "latin1" then a CR, say
    utf8,        // the load's utf8mb4, and the sets that read ASCII alike
    latin1,      // as utf8, but 0xA0 is a blank
    unfollowed,  // any other: its blanks and bytes are not followed
};
ClientCharset client_charset(std::string_view name) {
    std::string folded = text::ascii_lower(name);
    if (folded == "utf8mb4" || folded == "utf8mb3" || folded == "utf8" || folded == "ascii")
        return ClientCharset::utf8;
    if (folded == "latin1") return ClientCharset::latin1;
    // Names of character sets are made of these alone.
    bool name_like = !folded.empty() && std::all_of(folded.begin(), folded.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return name_like ? ClientCharset::unfollowed : ClientCharset::not_one;
}

// How the client reads quotes once sql_mode holds this value (the server's composite modes
// included: ANSI, ORACLE, DB2, MSSQL, POSTGRESQL and MAXDB all hold ANSI_QUOTES).
unsigned reading_of_mode(std::string_view value) {
    std::string modes = text::ascii_upper(value);
    if (modes.find("NO_BACKSLASH_ESCAPES") != std::string::npos) return NO_ESCAPES;
    if (modes.find("ANSI_QUOTES") != std::string::npos) return ANSI;
    for (std::string_view item : text::split(modes, ',')) {
        item = text::trim(item);
        for (std::string_view composite : {"ANSI", "ORACLE", "DB2", "MSSQL", "POSTGRESQL", "MAXDB"})
            if (item == composite) return ANSI;
    }
    return USUAL;
}

// Adds a name not yet in the list; false when a new name no longer fits.
bool add_name(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    if (names.size() >= SqlFindings::MAX_DATABASES) return false;
    names.push_back(name);
    return true;
}

void merge_findings(SqlFindings& into, const SqlFindings& found) {
    if (into.client_command.empty()) into.client_command = found.client_command;
    into.selects_databases = into.selects_databases || found.selects_databases;
    into.too_many_databases = into.too_many_databases || found.too_many_databases;
    for (const auto& name : found.databases)
        if (!add_name(into.databases, name)) into.too_many_databases = true;
    if (into.reading_change.empty()) into.reading_change = found.reading_change;
    if (into.server_statement.empty()) into.server_statement = found.server_statement;
    for (const auto& name : found.qualified_databases)
        if (!add_name(into.qualified_databases, name)) into.too_many_databases = true;
    if (into.account_statement.empty()) into.account_statement = found.account_statement;
    if (into.settings_statement.empty()) into.settings_statement = found.settings_statement;
    if (into.dynamic_statement.empty()) into.dynamic_statement = found.dynamic_statement;
    if (into.unconfined_statement.empty()) into.unconfined_statement = found.unconfined_statement;
    if (into.stored_dynamic_statement.empty())
        into.stored_dynamic_statement = found.stored_dynamic_statement;
    if (into.event_statement.empty()) into.event_statement = found.event_statement;
}

// The words that open a compound statement, where they stand at a statement's start (CASE
// anywhere), each as the letter its block is kept under.
char block_of(std::string_view word) {
    if (word == "BEGIN") return 'B';
    if (word == "IF") return 'I';
    if (word == "CASE") return 'S';
    if (word == "LOOP") return 'L';
    if (word == "WHILE") return 'W';
    if (word == "REPEAT") return 'R';
    if (word == "FOR") return 'F';
    return 0;
}

bool word_in(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// Reads the file as the client does in one set of readings; the scanner runs one reader per set
// of readings that reads the file differently.
class SqlScanner::Reader {
  public:
    explicit Reader(unsigned readings) { state_.readings = readings; }

    // The reader's part of the scanner's window: the bytes from where this reader's own window
    // begins (consumed_), given again whenever the scanner's window changes.
    void see(std::string_view window) { window_ = window; }
    [[nodiscard]] std::uint64_t window_begins() const { return consumed_; }
    // Reads as far as the look-ahead allows, or to the end; stops where the readings part.
    void process(bool at_end);
    void finish_last_line();
    [[nodiscard]] bool done() const {
        return !snapshot_ && !state_.findings.client_command.empty();
    }
    // Where the readings part, the two sets to go on with; zero when they do not.
    [[nodiscard]] std::pair<unsigned, unsigned> parting() const { return parting_; }
    void go_on_reading(unsigned readings) {
        state_.readings = readings;
        parting_ = {0, 0};
    }
    // No reader is left for every reading: go on in one and look for the commands in the bytes.
    void lose_track() {
        parting_ = {0, 0};
        read_bare_bytes();
    }
    [[nodiscard]] bool same_as(const Reader& other) const;
    [[nodiscard]] SqlFindings findings() const {
        SqlFindings found = state_.findings;
        found.databases = databases_;
        for (const auto& name : state_.line_databases)
            if (!add_name(found.databases, name)) found.too_many_databases = true;
        found.qualified_databases = qualified_;
        for (const auto& name : state_.line_qualified)
            if (!add_name(found.qualified_databases, name)) found.too_many_databases = true;
        return found;
    }

  private:
    static constexpr std::size_t LOOKAHEAD = 64 * 1024;
    static constexpr std::size_t LEAD_TOKENS = 10;
    static constexpr std::size_t SET_TOKENS = 6;
    static constexpr std::size_t MAX_VARIABLES = 8;
    static constexpr std::size_t MAX_BLOCKS = 32;

    // Where the reader stands inside a line.
    enum class Mode {
        sql,                 // statement text, or nothing yet
        quoted,              // inside '...', "..." or `...`
        block_comment,       // inside /* ... */ (not a versioned one)
        line_comment,        // after # or -- to the end of the line
        command_parameters,  // the argument of a short command, which the client drops
    };

    enum class Kind : char { word, string, identifier, punct };

    // A token of a statement as the rules see it: a word as written, what a quoted token holds,
    // or one other character.
    struct Token {
        Kind kind = Kind::punct;
        char punct = 0;
        char quote = 0;
        bool escaped = false;    // held an escape or a doubled quote
        bool cut = false;        // longer than kept
        bool uncertain = false;  // inside a versioned comment that not every server runs
        std::string text;
        std::string upper;  // of a word
        bool operator==(const Token&) const = default;
    };

    // The assignments of a SET statement (or of UPDATE ... SET, which reads alike).
    struct SetStatement {
        enum class Target : char { other, user_variable, sql_mode };
        bool active = false;
        bool in_value = false;
        bool statement_form = false;  // SET STATEMENT ... FOR: what it sets does not last
        bool base_uncertain = false;
        bool uncertain = false;
        bool global = false;  // the last scope word: it holds for the assignments after it
        int depth = 0;
        std::size_t assignments = 0;
        std::size_t count = 0;  // tokens of the target or the value so far
        std::array<Token, SET_TOKENS> part{};
        Target target = Target::other;
        bool target_global = false;
        std::string name;     // of a user variable, in capitals
        std::string written;  // the target as the file writes it
        bool operator==(const SetStatement&) const = default;
    };

    // A stored program's definition in this client statement: its header, then its body, whose
    // statements are stored, not run, and where each of them starts. A body ends at the END that
    // closes its first compound statement, or at the ";" of a body of one statement; what follows
    // in the same client statement runs. Where the scan is unsure, the body ends sooner.
    struct Program {
        enum class Phase : char { none, header, body };
        Phase phase = Phase::none;
        char kind = 0;  // 'P'rocedure, 'F'unction, 'T'rigger, 'E'vent
        int paren = 0;
        std::size_t header_tokens = 0;
        bool params_done = false;  // a procedure's parameter list has closed
        char trigger_tail = 0;     // 'e' after FOR EACH, 1 after ROW, 2 after FOLLOWS, 3 its name
        std::array<char, MAX_BLOCKS> blocks{};  // the compound statements open, innermost last
        std::size_t depth = 0;
        bool at_start = false;   // the next token begins a statement of the body
        bool after_end = false;  // the next token may name what an END closes
        char pending = 0;        // a word that opens a compound statement unless "." or ":" follows
        bool operator==(const Program&) const = default;
    };

    // What the statement writes through qualified names, read as its tokens come.
    struct Statement {
        enum class Verb : char { none, prefix, insert, update, erase, rename, ddl, load, other };
        enum class Want : char { none, one, list, database };
        Verb verb = Verb::none;
        char ddl = 0;  // 'C'reate, 'D'rop, 'A'lter
        char object =
            0;  // of a DDL statement: 'T'able, 'V'iew, 'G' trigger, 'I'ndex, 'D'atabase, ...
        Want want = Want::none;  // the next name is a target, every name is, or a database's
        char step = 0;           // of several words: 'W' WITH (TABLE), 'U' UNION, 'u' its list
        int depth = 0;
        int list_depth = 0;  // of UNION's list
        std::size_t tokens = 0;
        bool on_clause = false;  // a join's condition, whose names are columns
        int on_depth = 0;
        char last = 0;           // the token before: 'n' a name, '.' a dot after one
        bool candidate = false;  // the name before the dot is a target
        std::string candidate_text;
        char handler = 0;      // DECLARE ... HANDLER FOR: where its conditions stand
        bool execute = false;  // EXECUTE began the statement; IMMEDIATE may follow
        bool execute_stored = false;
        std::string written;  // EXECUTE as written
        bool operator==(const Statement&) const = default;
    };

    // A user variable that holds an sql_mode the scan knows: the readings it gives.
    struct Variable {
        std::string name;
        unsigned readings = ANY_READING;
        bool operator==(const Variable&) const = default;
    };

    // Everything a line can change; copied at the start of a line that may turn out to be one of
    // the client's named commands, and put back when it is one.
    struct State {
        Mode mode = Mode::sql;
        char quote = 0;
        bool versioned = false;          // inside /*! ... */ or /*M! ... */, which the server runs
        bool version_uncertain = false;  // ... and not every server does
        bool statement_empty = true;
        std::string delimiter = ";";
        bool latin1 = false;  // the client's character set is latin1 ("\C latin1")
        unsigned readings = ANY_READING;
        bool in_word = false;
        // The leading tokens of the current statement, or of the statement inside it that began
        // after a ";" or a compound statement's keyword.
        std::array<Token, LEAD_TOKENS> lead{};
        std::size_t lead_count = 0;
        bool client_start = true;  // the lead is the start of what the client sends
        bool next_starts = false;
        bool routine = false;  // a stored program's definition began in this client statement
        int at_run = 0;        // "@" tokens just before
        char after = 0;        // the previous token was INTO ('I') or LOAD ('L')
        std::string after_text;
        SetStatement set;
        unsigned pending = 0;  // the readings once this client statement has run; 0: as now
        std::vector<Variable> variables;
        std::vector<std::string> line_databases;  // named while the line may be a command
        std::vector<std::string> line_qualified;  // the same, of qualified names
        Program program;
        Statement statement;
        bool after_close = false;    // the token before was ")"
        std::string directory_word;  // DATA or INDEX just before, as written
        std::string stored_dynamic;  // the first PREPARE or EXECUTE in a stored body
        bool called = false;         // a CALL the load runs
        SqlFindings findings;        // without the databases and the qualified names
        bool operator==(const State&) const = default;
    };

    // Follows one line as the client's test for a named command reads it under --binary-mode:
    // blanks, then a first word that begins with DELIMITER (the one named command left), seen as
    // a C string: a NUL ends what the test reads. The old commands that reach outside are noted
    // on the way, for the refusal alone.
    struct NamedCommandLine {
        enum class Phase { blanks, word, edit_alone, delimiter, not_a_command };
        Phase phase = Phase::blanks;
        std::string head;  // the line's first bytes up to a NUL, from which the client reads
                           // the argument
        bool head_ended = false;
        std::string word;
    };

    // A blank to the client in its character set.
    [[nodiscard]] bool blank(int c) const { return is_space(c) || (state_.latin1 && c == 0xA0); }
    [[nodiscard]] int peek(std::size_t offset) const {
        std::size_t at = pos_ + offset;
        return at < window_.size() ? static_cast<unsigned char>(window_[at]) : -1;
    }
    [[nodiscard]] bool delimiter_at(std::size_t at, const std::string& delimiter) const {
        return at < window_.size() && window_[at] == delimiter[0] &&
               window_.compare(at, delimiter.size(), delimiter) == 0;
    }
    [[nodiscard]] std::size_t stop() const {
        return at_end_ ? window_.size() : window_.size() - LOOKAHEAD;
    }

    void step();
    void step_sql(int c);
    void read_word();
    [[nodiscard]] bool in_plain_rows() const;
    bool skip_plain_rows();
    void step_quoted(int c);
    [[nodiscard]] unsigned escaping_readings() const;
    // Reads on inside quoted text, past its closing quote (true), or up to a byte step() reads:
    // a line feed, a backslash only some readings escape, the end of what may be read (false).
    bool read_quoted();
    void end_quoted(char quote);
    void step_block_comment(int c);
    void step_command_parameters(int c);
    void start_line();
    void end_line();
    void check_line_length();

    void follow_command_line();
    void follow_command_line_byte(std::size_t at);
    void settle_command_line(bool line_complete);

    void backslash_command();
    [[nodiscard]] std::string rest_of_line() const;
    void set_delimiter(std::string_view text, bool short_command);
    void charset_command(std::optional<std::string> name, std::string_view command);
    void statement_boundary();

    // Tokens.
    void word_char(char c);
    void end_word();
    void start_quoted(char quote);
    void keep(std::string_view text);
    void emit(Kind kind, char punct = 0);
    void on_token(const Token& token);
    void start_part(bool client_start);
    void check_lead();
    void anywhere(const Token& token);
    void variable_named(const Token& token);

    // Statement classification: what the file writes, on accounts and settings, and what it
    // runs whose targets cannot be told.
    void classify(const Token& token, bool part_start);
    bool follow_program(const Token& token, bool part_start, bool handler_start);
    bool follow_handler(const Token& token);
    void open_block(char block);
    void close_block();
    void begin_program(char kind);
    void follow_statement(const Token& token, bool starts, bool stored);
    void advance_statement(const Token& token, bool stored);
    [[nodiscard]] bool target_name(const Token& token);
    void found_dynamic(const std::string& written, bool stored);
    void end_classified_statement();

    // SET statements and what they do to the reading.
    void set_token(const Token& token);
    void read_target();
    void end_assignment();
    void assign_sql_mode(bool uncertain);
    [[nodiscard]] unsigned readings_now() const {
        return state_.pending != 0 ? state_.pending : state_.readings;
    }
    void remember(const std::string& name, unsigned readings);
    void forget(const std::string& name);
    void forget_all_readings();
    void may_read_any();

    // Findings.
    void client_command(const std::string& written);
    void server_statement(const std::string& written);
    void reading_change(const std::string& what);
    void account_statement(const std::string& written);
    void settings_statement(const std::string& written);
    void unconfined_statement(const std::string& written);
    void add_qualified(std::string name);
    [[nodiscard]] bool is_name(const Token& token) const;
    void add_database(const Token& token);
    void add_database(std::string name);
    void commit_line_databases();
    void read_bare_bytes() { read_bare_bytes(pos_); }
    void read_bare_bytes(std::size_t from);
    void scan_bare_bytes(std::size_t until);

    std::string_view window_;
    std::size_t pos_ = 0;
    std::uint64_t consumed_ = 0;  // bytes dropped from the window's front
    std::uint64_t line_start_ = 0;
    bool at_end_ = false;
    bool first_byte_ = true;
    bool at_line_start_ = true;
    bool dropped_line_ = false;  // the client drops this line whole
    std::pair<unsigned, unsigned> parting_{0, 0};

    State state_;
    std::optional<State> snapshot_;  // set while a line may still be a named command
    NamedCommandLine line_;
    std::size_t line_pos_ = 0;  // how far line_ has read

    // The token being read: its text and what is known of it.
    std::string token_text_;
    bool keeping_ = true;
    bool token_escaped_ = false;
    bool token_cut_ = false;
    bool token_uncertain_ = false;
    Token token_;

    std::vector<std::string> databases_;
    std::vector<std::string> qualified_;

    // Reading the bare bytes, once the client's reading cannot be followed.
    bool bare_ = false;
    std::size_t bare_pos_ = 0;
    std::string bare_tail_;  // the last bytes, for command names split between pieces
    std::string bare_word_;
    bool bare_backslash_ = false;
};

void SqlScanner::Reader::process(bool at_end) {
    at_end_ = at_end;
    while (!done() && parting_.first == 0 && pos_ < window_.size() &&
           (at_end || window_.size() - pos_ > LOOKAHEAD))
        step();
    follow_command_line();
    check_line_length();
    if (bare_) scan_bare_bytes(pos_);
    if (parting_.first != 0) return;  // the scanner copies this reader as it stands
    if (pos_ >= LOOKAHEAD || pos_ >= window_.size()) {
        std::size_t dropped = std::min(pos_, window_.size());
        window_.remove_prefix(dropped);
        pos_ -= dropped;
        consumed_ += dropped;
        line_pos_ = line_pos_ > dropped ? line_pos_ - dropped : 0;
        bare_pos_ = bare_pos_ > dropped ? bare_pos_ - dropped : 0;
    }
}

void SqlScanner::Reader::finish_last_line() {
    at_end_ = true;
    if (!done()) end_line();  // a last line without a line feed
    check_line_length();
    if (bare_) scan_bare_bytes(window_.size());
    commit_line_databases();
}

bool SqlScanner::Reader::same_as(const Reader& other) const {
    if (pos_ != other.pos_ || consumed_ != other.consumed_ || snapshot_ || other.snapshot_ ||
        bare_ || other.bare_ || parting_ != other.parting_ ||
        at_line_start_ != other.at_line_start_ || first_byte_ != other.first_byte_ ||
        line_start_ != other.line_start_ || state_.readings != other.state_.readings ||
        state_.mode != other.state_.mode || state_.in_word != other.state_.in_word ||
        token_text_ != other.token_text_)
        return false;
    State mine = state_;
    State theirs = other.state_;
    mine.findings = {};
    theirs.findings = {};
    return mine == theirs;
}

void SqlScanner::Reader::step() {
    if (first_byte_) {
        first_byte_ = false;
        // The load hands the client the file from after this line: it reads from there too.
        if (std::size_t skipped = sandbox_line_length(window_); skipped > 0) {
            pos_ += skipped;
            line_start_ = consumed_ + pos_;
            return;
        }
        if (peek(0) == 0xEF && peek(1) == 0xBB && peek(2) == 0xBF) {
            pos_ += 3;
            return;
        }
    }
    int c = peek(0);
    if (c == '\n') {
        // Each line is read on its own: line comments, short commands' arguments and the
        // client's view of a versioned comment end with it. A CR before it stays in the line.
        check_line_length();
        end_line();
        ++pos_;
        at_line_start_ = true;
        dropped_line_ = false;
        line_start_ = consumed_ + pos_;
        return;
    }
    if (at_line_start_) {
        at_line_start_ = false;
        start_line();
    }
    if (dropped_line_) {
        pos_ = std::min(window_.find('\n', pos_), stop());
        return;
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
        case Mode::line_comment:
            pos_ = std::min(window_.find('\n', pos_), stop());
            return;
    }
}

void SqlScanner::Reader::check_line_length() {
    if (bare_ || consumed_ + pos_ - line_start_ < CLIENT_INPUT_LINE) return;
    // The client reads the parts of this line as lines of their own, which the scan cannot
    // follow: a part may begin with a command.
    std::string what = "a line longer than " + std::to_string(CLIENT_INPUT_LINE) + " bytes";
    if (state_.findings.reading_change.empty()) state_.findings.reading_change = what;
    if (snapshot_ && snapshot_->findings.reading_change.empty())
        snapshot_->findings.reading_change = what;
    // From where the client cuts it, less a command name's length; all of that is still in the
    // window, as the length was checked before the window last dropped its front.
    std::uint64_t cut_at = line_start_ + CLIENT_INPUT_LINE - 8;
    read_bare_bytes(cut_at > consumed_ ? static_cast<std::size_t>(cut_at - consumed_) : 0);
}

void SqlScanner::Reader::start_line() {
    int c = peek(0);
    // With nothing of a statement yet, a line that begins with NUL the client drops whole, even
    // inside a comment (measured with MariaDB 10.11).
    if (c == 0 && state_.statement_empty &&
        (state_.mode == Mode::sql || state_.mode == Mode::block_comment)) {
        dropped_line_ = true;
        return;
    }
    if (state_.mode != Mode::sql || !state_.statement_empty) return;
    // Between statements a line that begins with a comment is dropped whole.
    if (c == '#' || (c == '-' && peek(1) == '-')) {
        state_.mode = Mode::line_comment;
        return;
    }
    // The line may be one of the client's named commands, which only its end can tell. Until
    // then it is read as SQL too, and that reading is undone if it was a command.
    snapshot_ = state_;
    line_ = NamedCommandLine{};
    line_pos_ = pos_;
}

void SqlScanner::Reader::end_line() {
    follow_command_line();
    settle_command_line(true);
    end_word();
    state_.versioned = false;
    state_.version_uncertain = false;
    if (state_.mode == Mode::line_comment || state_.mode == Mode::command_parameters)
        state_.mode = Mode::sql;
}

void SqlScanner::Reader::step_sql(int c) {
    if (in_plain_rows() && skip_plain_rows()) return;
    if (c == '\\') {
        end_word();
        backslash_command();
        return;
    }
    if (delimiter_at(pos_, state_.delimiter)) {
        pos_ += state_.delimiter.size();
        statement_boundary();
        return;
    }
    if (c == '#' || (c == '-' && peek(1) == '-' && (peek(2) < 0 || blank(peek(2))))) {
        end_word();
        state_.mode = Mode::line_comment;
        ++pos_;
        return;
    }
    if (c == '/' && peek(1) == '*') {
        end_word();
        if (peek(2) == '!' || (peek(2) == 'M' && peek(3) == '!')) {
            // The server runs what a versioned comment holds, so its inside is read as SQL; the
            // version number is no word of the statement. Servers older than 5.5 are none of
            // ours; a higher version, or a MariaDB one, not every server runs.
            bool mariadb = peek(2) == 'M';
            state_.versioned = true;
            state_.statement_empty = false;
            pos_ += mariadb ? 4 : 3;
            unsigned version = 0;
            for (int digits = 0; digits < 6 && peek(0) >= '0' && peek(0) <= '9'; ++digits) {
                version = version * 10 + static_cast<unsigned>(peek(0) - '0');
                ++pos_;
            }
            state_.version_uncertain = mariadb || version > 50500;
        } else {
            state_.mode = Mode::block_comment;
            pos_ += 2;
        }
        return;
    }
    if (state_.versioned && c == '*' && peek(1) == '/') {
        end_word();
        state_.versioned = false;
        state_.version_uncertain = false;
        pos_ += 2;
        return;
    }
    if (blank(c)) {
        end_word();
        ++pos_;
        return;
    }
    state_.statement_empty = false;
    if (is_quote(c)) {
        end_word();
        start_quoted(static_cast<char>(c));
    } else if (is_word_char(c)) {
        read_word();
        return;
    } else {
        end_word();
        emit(Kind::punct, static_cast<char>(c));
    }
    ++pos_;
}

void SqlScanner::Reader::read_word() {
    // The characters that follow, up to the first that is none, a blank of latin1 or one that may
    // begin the delimiter: what word_char would keep of them one by one.
    const char* data = window_.data();
    const std::size_t end = stop();
    const char delimiter = state_.delimiter[0];
    std::size_t to = pos_ + 1;
    while (to < end) {
        auto b = static_cast<unsigned char>(data[to]);
        if (!is_word_char(b) || data[to] == delimiter || (state_.latin1 && b == 0xA0)) break;
        ++to;
    }
    word_char(data[pos_]);
    std::size_t rest = to - pos_ - 1;
    std::size_t room = TOKEN_TEXT - std::min(TOKEN_TEXT, token_text_.size());
    if (rest > room) token_cut_ = true;
    token_text_.append(data + pos_ + 1, std::min(rest, room));
    pos_ = to;
}

bool SqlScanner::Reader::in_plain_rows() const {
    // The rows of a statement whose targets are told (an INSERT's values, most of a dump): a
    // token there changes no more than skip_plain_rows keeps, unless it is one of the words that
    // count anywhere. The conditions are those of on_token and classify for that.
    using Verb = Statement::Verb;
    const auto& s = state_;
    const auto& p = s.program;
    const auto& w = s.statement;
    return !s.in_word && !s.versioned && !s.routine && s.lead_count >= LEAD_TOKENS &&
           !s.next_starts && !s.set.active && s.at_run == 0 && s.after == 0 &&
           p.phase == Program::Phase::none && !p.after_end && p.pending == 0 &&
           (w.verb == Verb::insert || w.verb == Verb::other) && w.want == Statement::Want::none &&
           !w.candidate && w.handler == 0 && !w.execute;
}

bool SqlScanner::Reader::skip_plain_rows() {
    // Numbers, words that count nowhere, punctuation, blanks and quoted text, read without a
    // token each. What such a token changes is only that the one before was no ")", no DATA or
    // INDEX, and which text the last word or quoted token had. Anything else stops it, for
    // step_sql to read; quoted text that does not end plainly is left to start_quoted.
    const char* data = window_.data();
    const std::size_t size = window_.size();
    const std::size_t end = stop();
    const char delimiter = state_.delimiter[0];
    const bool delimiter_in_words = ROW_BYTES[static_cast<unsigned char>(delimiter)] == ROW_WORD;
    const std::size_t from = pos_;
    std::size_t at = pos_;
    bool read = false;  // a token was read since the last settle
    char last = 0;      // its punctuation; 0 for a word or a quoted token
    // The last token with a text: a word at [word_at, word_end), or quoted text (whose text is
    // not kept here) with or without an escape.
    enum class Text : char { none, word, quoted, escaped } text = Text::none;
    std::size_t word_at = 0;
    std::size_t word_end = 0;
    auto settle = [&] {
        if (!read) return;
        state_.statement_empty = false;
        state_.after_close = last == ')';
        state_.directory_word.clear();
        if (text == Text::word) {
            std::size_t length = word_end - word_at;
            token_text_.assign(data + word_at, std::min(length, TOKEN_TEXT));
            token_cut_ = length > TOKEN_TEXT;
        } else if (text != Text::none) {
            token_text_.clear();
            token_cut_ = false;
            keeping_ = false;
        }
        if (text != Text::none) {
            token_escaped_ = text == Text::escaped;
            token_uncertain_ = state_.version_uncertain;
        }
        read = false;
        text = Text::none;
    };
    while (at < end && data[at] != delimiter) {
        unsigned char kind = ROW_BYTES[static_cast<unsigned char>(data[at])];
        if (kind == ROW_BLANK) {
            ++at;
        } else if (kind == ROW_PUNCT ||
                   (kind == ROW_DASH && !(at + 1 < size && data[at + 1] == '-'))) {
            last = data[at++];
            read = true;
        } else if (kind == ROW_WORD) {
            std::size_t to = at + 1;
            while (to < end && ROW_BYTES[static_cast<unsigned char>(data[to])] == ROW_WORD &&
                   !(delimiter_in_words && data[to] == delimiter))
                ++to;
            // A word that may go on past what is read, in bytes the row's reading leaves to
            // step_sql, or that counts.
            if (to >= end || static_cast<unsigned char>(data[to]) >= 0x80 ||
                (delimiter_in_words && data[to] == delimiter) ||
                counts_in_rows(std::string_view(data + at, to - at)))
                break;
            text = Text::word;
            word_at = at;
            word_end = to;
            last = 0;
            read = true;
            at = to;
        } else if (kind == ROW_QUOTE) {
            // To the closing quote, over escapes and doubled quotes, in every reading alike.
            const char quote = data[at];
            const unsigned escaping = escaping_of(quote, state_.readings);
            const char backslash = escaping != 0 ? '\\' : quote;
            bool plain = escaping == 0 || escaping == state_.readings;
            bool escaped = false;
            std::size_t close = at + 1;
            while (plain) {
                close = find_first_of3(data, close, end, quote, backslash, '\n');
                if (close >= end || data[close] == '\n' || close + 1 >= size) {
                    plain = false;
                } else if (data[close] == quote && data[close + 1] != quote) {
                    break;
                } else if (data[close] == '\\' && data[close + 1] == '\n') {
                    plain = false;
                } else {
                    escaped = true;
                    close += 2;
                }
            }
            if (!plain) {
                settle();
                pos_ = at;
                state_.statement_empty = false;
                start_quoted(quote);
                ++pos_;
                return true;  // step() reads on inside it
            }
            text = escaped ? Text::escaped : Text::quoted;
            last = 0;
            read = true;
            at = close + 1;
        } else {
            break;
        }
    }
    settle();
    pos_ = at;
    return pos_ != from;
}

void SqlScanner::Reader::step_quoted(int c) {
    char quote = state_.quote;
    unsigned escaping = escaping_readings();
    if (c == '\\' && escaping != 0 && escaping != state_.readings) {
        // Some readings escape here and some do not. They read alike unless an odd run of
        // backslashes ends at the quote.
        std::size_t run = 0;
        while (pos_ + run < window_.size() && window_[pos_ + run] == '\\') ++run;
        int after = peek(run);
        if ((after == quote && run % 2 == 1) || (after < 0 && !at_end_)) {
            parting_ = {escaping, state_.readings & ~escaping};
            return;
        }
        keep(std::string_view(window_).substr(pos_, run));
        token_escaped_ = true;
        pos_ += run;
        return;
    }
    if (read_quoted()) end_quoted(quote);
}

unsigned SqlScanner::Reader::escaping_readings() const {
    return escaping_of(state_.quote, state_.readings);
}

bool SqlScanner::Reader::read_quoted() {
    const char quote = state_.quote;
    const unsigned escaping = escaping_readings();
    const char* data = window_.data();
    const std::size_t size = window_.size();
    const std::size_t end = stop();
    // Where no reading escapes, a backslash is a byte like any other.
    const char backslash = escaping != 0 ? '\\' : quote;
    std::size_t at = pos_;
    while (at < end) {
        std::size_t to = find_first_of3(data, at, end, quote, backslash, '\n');
        keep(std::string_view(data + at, to - at));
        at = to;
        if (at >= end || data[at] == '\n') break;
        if (data[at] == '\\') {
            if (escaping != state_.readings) break;  // step_quoted parts the readings
            if (at + 1 >= size || data[at + 1] == '\n') {
                ++at;  // dropped at the end of a line
                continue;
            }
            keep(std::string_view(data + at, 2));  // as written
            token_escaped_ = true;
            at += 2;
            continue;
        }
        if (at + 1 < size && data[at + 1] == quote) {
            // A doubled quote stands for one and the text goes on, as closing and opening again.
            keep(std::string_view(&quote, 1));
            token_escaped_ = true;
            at += 2;
            continue;
        }
        pos_ = at + 1;
        return true;
    }
    pos_ = at;
    return false;
}

void SqlScanner::Reader::end_quoted(char quote) {
    state_.quote = 0;
    state_.mode = Mode::sql;
    Kind kind =
        quote == '`' || (quote == '"' && state_.readings == ANSI) ? Kind::identifier : Kind::string;
    token_.quote = quote;
    emit(kind);
}

void SqlScanner::Reader::step_block_comment(int c) {
    if (c != '*') {
        // To the next byte that may end the comment or the line.
        pos_ = find_first_of3(window_.data(), pos_ + 1, stop(), '*', '*', '\n');
        return;
    }
    if (peek(1) == '/') {
        if (!state_.versioned) {
            state_.mode = Mode::sql;
            pos_ += 2;
            return;
        }
        // A plain comment inside a versioned one: the client takes this end for the versioned
        // comment's and reads on in the plain one.
        state_.versioned = false;
        state_.version_uncertain = false;
    }
    ++pos_;
}

void SqlScanner::Reader::step_command_parameters(int c) {
    // A short command's argument runs to the end of the versioned comment it stands in, else to
    // the next delimiter (which it swallows) or the end of the line; a NUL ends it too, and is
    // read on as a byte of the statement.
    if (c == 0) {
        state_.mode = Mode::sql;
        return;
    }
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

void SqlScanner::Reader::follow_command_line() {
    while (snapshot_ && line_pos_ < pos_) follow_command_line_byte(line_pos_++);
}

void SqlScanner::Reader::follow_command_line_byte(std::size_t at) {
    using Phase = NamedCommandLine::Phase;
    char c = window_[at];
    auto b = static_cast<unsigned char>(c);
    auto& line = line_;
    if (c == 0) line.head_ended = true;
    if (!line.head_ended && line.head.size() < CLIENT_LINE_BUFFER) line.head += c;
    switch (line.phase) {
        case Phase::blanks:
            if (blank(b)) break;
            line.phase = Phase::word;
            [[fallthrough]];
        case Phase::word:
            if (c == ' ' || c == '\t' || c == 0) {
                // A word shorter than DELIMITER, or one a NUL cuts: SQL.
                if (c != 0 && reaches_outside(line.word)) client_command(line.word);
                line.phase = c != 0 && latin1_equals(line.word, "EDIT") ? Phase::edit_alone
                                                                        : Phase::not_a_command;
            } else {
                line.word += c;
                if (line.word.size() == DELIMITER_NAME)
                    line.phase =
                        begins_with_delimiter(line.word) ? Phase::delimiter : Phase::not_a_command;
            }
            break;
        case Phase::edit_alone:
            if (!blank(b)) line.phase = Phase::not_a_command;
            break;
        case Phase::delimiter:
        case Phase::not_a_command:
            break;
    }
    if (line.phase == Phase::not_a_command) settle_command_line(false);
}

void SqlScanner::Reader::settle_command_line(bool line_complete) {
    using Phase = NamedCommandLine::Phase;
    if (!snapshot_) return;
    if (line_complete && (line_.phase == Phase::word || line_.phase == Phase::edit_alone)) {
        // The old client ran "edit" alone on a line, and the others with or without an argument;
        // it took the CR of a CR LF line end off first.
        std::string word = line_.word;
        if (word.ends_with('\r')) word.pop_back();
        if (reaches_outside(word) || latin1_equals(word, "EDIT")) client_command(word);
    }
    if (!line_complete || line_.phase != Phase::delimiter) {
        snapshot_.reset();
        commit_line_databases();
        return;
    }
    // The line is the client's DELIMITER command, whole: none of it reaches the server.
    state_ = std::move(*snapshot_);
    snapshot_.reset();
    set_delimiter(line_.head, false);
}

void SqlScanner::Reader::set_delimiter(std::string_view text, bool short_command) {
    auto value = command_argument(text.substr(0, CLIENT_LINE_BUFFER), short_command, state_.latin1);
    if (!value || value->find('\\') != std::string::npos) return;
    state_.delimiter = value->substr(0, CLIENT_DELIMITER_SIZE);
}

void SqlScanner::Reader::charset_command(std::optional<std::string> name,
                                         std::string_view command) {
    if (!name) return;
    // The argument as the client may read it: with or without the delimiter behind it (measured:
    // "\C latin1;" names no set, but the scan does not lean on it).
    std::string bare = *name;
    if (bare.ends_with(state_.delimiter)) bare.resize(bare.size() - state_.delimiter.size());
    bool hides = hides_ascii(*name) || hides_ascii(bare);
    if (command != "\\C") {
        // A statement named so goes to the server under --binary-mode; it counts only where a
        // client without it would have taken a set that hides a backslash.
        if (!hides) return;
    } else if (!hides && client_charset(*name) != ClientCharset::unfollowed &&
               client_charset(bare) != ClientCharset::unfollowed) {
        ClientCharset charset = client_charset(*name);
        if (charset != ClientCharset::not_one) state_.latin1 = charset == ClientCharset::latin1;
        return;
    }
    reading_change(cut(std::string(command) + " " + *name));
    read_bare_bytes();
}

std::string SqlScanner::Reader::rest_of_line() const {
    // As a C string, CR included.
    std::string_view rest = std::string_view(window_).substr(pos_, CLIENT_LINE_BUFFER);
    rest = rest.substr(0, std::min(rest.find('\n'), rest.find('\0')));
    return std::string(rest);
}

void SqlScanner::Reader::backslash_command() {
    // Under --binary-mode the client keeps two short commands, \C and the sandbox's \-, and \N
    // stays in the statement. Any other it refuses as unknown and stops (MariaDB), or sends on
    // (MySQL): either way it reads nothing else into it, and the scan reads the two bytes on as
    // part of the statement. The old commands that reach outside are still refused.
    int next = peek(1);
    if (next < 0 || next == '\n') {
        ++pos_;  // dropped at the end of a line
        return;
    }
    switch (next) {
        case 0:
            // The client reads the line no further (measured with MariaDB 10.11).
            pos_ += 2;
            state_.mode = Mode::line_comment;
            return;
        case 'C':
            charset_command(command_argument(rest_of_line(), true, state_.latin1), "\\C");
            pos_ += 2;
            state_.mode = Mode::command_parameters;
            return;
        case '-':
            pos_ += 2;
            return;
        case '!':
        case '.':
        case 'r':
        case 'e':
            client_command(std::string{'\\', static_cast<char>(next)});
            break;
        default:
            break;
    }
    state_.statement_empty = false;
    emit(Kind::punct, '\\');
    pos_ += 2;
}

void SqlScanner::Reader::statement_boundary() {
    end_word();
    auto& s = state_;
    // "edit" alone as a statement was the old client's command.
    if (s.client_start && s.lead_count == 1 && s.lead[0].kind == Kind::word &&
        latin1_equals(s.lead[0].text, "EDIT"))
        client_command(s.lead[0].text);
    // A whole statement that begins with DELIMITER the client runs as the command, its argument
    // read from the statement as it holds it (comments turned to blanks, lines joined when the
    // line that began it was the command): not followed.
    // A line that is the command itself is no statement: its reading is undone at its end.
    follow_command_line();
    bool command_line = snapshot_ && line_.phase == NamedCommandLine::Phase::delimiter;
    if (!command_line && s.client_start && s.lead_count >= 2 && s.lead[0].kind == Kind::word &&
        begins_with_delimiter(s.lead[0].text)) {
        reading_change(cut(s.lead[0].text + " as a statement"));
        read_bare_bytes();
    }
    start_part(true);
    s.statement_empty = true;
    s.routine = false;
    // The client reads on as the server's answer to this statement says.
    if (s.pending != 0) {
        s.readings = s.pending;
        s.pending = 0;
    }
}

void SqlScanner::Reader::word_char(char c) {
    if (!state_.in_word) {
        state_.in_word = true;
        token_text_.clear();
        token_cut_ = false;
        token_escaped_ = false;
        token_uncertain_ = state_.version_uncertain;
    }
    if (token_text_.size() < TOKEN_TEXT)
        token_text_ += c;
    else
        token_cut_ = true;
}

void SqlScanner::Reader::end_word() {
    if (!state_.in_word) return;
    state_.in_word = false;
    emit(Kind::word);
}

void SqlScanner::Reader::start_quoted(char quote) {
    state_.quote = quote;
    state_.mode = Mode::quoted;
    token_text_.clear();
    token_cut_ = false;
    token_escaped_ = false;
    token_uncertain_ = state_.version_uncertain;
    // Only the rules read what a quoted token holds: most of a dump's strings nobody reads.
    const auto& s = state_;
    keeping_ = s.lead_count < LEAD_TOKENS || s.next_starts || s.set.active || s.at_run == 1 ||
               s.statement.want != Statement::Want::none;
}

void SqlScanner::Reader::keep(std::string_view text) {
    if (!keeping_) return;
    std::size_t room = TOKEN_TEXT - std::min(TOKEN_TEXT, token_text_.size());
    if (text.size() > room) token_cut_ = true;
    token_text_.append(text.substr(0, room));
}

void SqlScanner::Reader::emit(Kind kind, char punct) {
    Token& t = token_;
    t.kind = kind;
    t.punct = punct;
    if (kind == Kind::punct) {
        t.quote = 0;
        t.escaped = false;
        t.cut = false;
        t.uncertain = state_.version_uncertain;
        t.text.assign(1, punct);
        t.upper.clear();
    } else {
        if (kind == Kind::word) t.quote = 0;
        t.escaped = token_escaped_;
        t.cut = token_cut_;
        t.uncertain = token_uncertain_;
        t.text = token_text_;
        t.upper.clear();
        if (kind == Kind::word && t.text.size() <= 32 && !(t.text[0] >= '0' && t.text[0] <= '9')) {
            // In place: the buffer of the token before is reused, as this runs for every word.
            t.upper = t.text;
            for (char& c : t.upper) c = text::ascii_upper(c);
        }
    }
    on_token(t);
}

void SqlScanner::Reader::on_token(const Token& t) {
    auto& s = state_;
    if (s.next_starts) start_part(false);
    s.next_starts = false;
    bool part_start = s.lead_count == 0;
    if (s.lead_count < LEAD_TOKENS) {
        s.lead[s.lead_count++] = t;
        check_lead();
    }
    if (s.set.active) {
        set_token(t);
    } else if (t.kind == Kind::word && std::string_view(t.upper) == "SET") {
        s.set = SetStatement{};
        s.set.active = true;
        s.set.base_uncertain = s.set.uncertain = t.uncertain || s.routine;
    }
    bool name = t.kind != Kind::punct;
    if (t.kind == Kind::punct && t.punct == '@') {
        ++s.at_run;
    } else {
        if (s.at_run == 1 && name) variable_named(t);
        s.at_run = 0;
    }
    if (t.kind == Kind::word) {
        anywhere(t);
    } else {
        s.after = 0;
    }
    classify(t, part_start);
    // What begins a statement inside this one: after ";" (the client sends several at once
    // when its delimiter is another), and inside compound statements.
    // (SET STATEMENT ... FOR has set it already.)
    if (t.kind == Kind::punct) {
        s.next_starts = s.next_starts || t.punct == ';' || (s.routine && t.punct == ')');
    } else if (t.kind == Kind::word) {
        static constexpr std::string_view BLOCK_WORDS[] = {"BEGIN", "ATOMIC", "THEN",  "ELSE",
                                                           "DO",    "LOOP",   "REPEAT"};
        s.next_starts = s.next_starts || std::find(std::begin(BLOCK_WORDS), std::end(BLOCK_WORDS),
                                                   t.upper) != std::end(BLOCK_WORDS);
    }
}

void SqlScanner::Reader::start_part(bool client_start) {
    auto& s = state_;
    if (s.set.active) {
        end_assignment();
        s.set.active = false;
    }
    s.lead_count = 0;
    if (client_start) end_classified_statement();
    s.client_start = client_start;
    s.next_starts = false;
    s.at_run = 0;
    s.after = 0;
}

void SqlScanner::Reader::check_lead() {
    auto& s = state_;
    const auto& lead = s.lead;
    std::size_t n = s.lead_count;
    auto is = [&](std::size_t i, std::string_view word) {
        return lead[i].kind == Kind::word && lead[i].upper == word;
    };
    auto any_of = [&](std::size_t i, std::initializer_list<std::string_view> words) {
        return lead[i].kind == Kind::word &&
               std::find(words.begin(), words.end(), lead[i].upper) != words.end();
    };
    auto written = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += (i > 0 ? " " : "") + lead[i].text;
        return cut(text);
    };
    auto names_database = [&](std::size_t i) { return any_of(i, {"DATABASE", "SCHEMA"}); };
    auto& findings = s.findings;

    // A stored program, or a compound statement run at once (BEGIN NOT ATOMIC, IF, a labelled
    // LOOP...): what it sets of sql_mode the server puts back when it ends.
    if ((n >= 1 && any_of(0, {"CREATE", "ALTER"}) &&
         any_of(n - 1, {"PROCEDURE", "FUNCTION", "TRIGGER", "EVENT", "PACKAGE"})) ||
        (n == 1 &&
         any_of(0, {"BEGIN", "IF", "CASE", "LOOP", "WHILE", "REPEAT", "FOR", "DECLARE"})) ||
        (n == 2 && lead[1].kind == Kind::punct && lead[1].punct == ':'))
        s.routine = true;
    switch (n) {
        case 1:
            // A statement that ends at the delimiter and reads as a named command is run as one.
            if (s.client_start && any_of(0, {"SYSTEM", "SOURCE", "CONNECT"}))
                client_command(lead[0].text);
            if (is(0, "USE")) findings.selects_databases = true;
            if (any_of(0, {"GRANT", "REVOKE", "SHUTDOWN", "KILL", "RESTART", "FLUSH", "RESET",
                           "PURGE", "BINLOG", "INSTALL", "UNINSTALL"}))
                server_statement(written(1));
            // A prepared statement may set any sql_mode, and any variable.
            if (any_of(0, {"PREPARE", "EXECUTE"})) may_read_any();
            break;
        case 2: {
            if (is(0, "USE")) add_database(lead[1]);
            if (s.client_start && is(0, "CHARSET") && lead[1].kind != Kind::punct)
                charset_command(lead[1].text, lead[0].text);
            if (any_of(0, {"CREATE", "DROP"}) && names_database(1))
                findings.selects_databases = true;
            bool account = (any_of(0, {"CREATE", "ALTER", "DROP", "RENAME"}) && is(1, "USER")) ||
                           (any_of(0, {"CREATE", "DROP"}) && is(1, "ROLE")) ||
                           (is(0, "SET") && is(1, "PASSWORD"));
            if (account) account_statement(written(2));
            if (account || (any_of(0, {"CREATE", "ALTER", "DROP"}) && is(1, "SERVER")) ||
                (is(0, "ALTER") && is(1, "INSTANCE")) ||
                (is(0, "CHANGE") && any_of(1, {"MASTER", "REPLICATION"})) ||
                (any_of(0, {"START", "STOP"}) &&
                 any_of(1, {"SLAVE", "REPLICA", "GROUP_REPLICATION", "ALL"})))
                server_statement(written(2));
            break;
        }
        case 3:
            if (any_of(0, {"CREATE"}) && names_database(1) && !is(2, "IF")) add_database(lead[2]);
            if (is(0, "SET") && is(1, "ROLE") &&
                !(lead[2].kind == Kind::punct && (lead[2].punct == '=' || lead[2].punct == ':'))) {
                server_statement(written(2));
                account_statement(written(2));
            }
            if (is(0, "SET") && is(1, "DEFAULT") && is(2, "ROLE")) {
                server_statement(written(3));
                account_statement(written(3));
            }
            // The one SET of a global setting without "=".
            if (is(0, "SET") && any_of(1, {"GLOBAL", "PERSIST", "PERSIST_ONLY"}) &&
                is(2, "TRANSACTION")) {
                settings_statement(written(3));
                unconfined_statement(written(3));
            }
            break;
        case 4:
            if (is(0, "CREATE") && is(1, "OR") && is(2, "REPLACE")) {
                if (names_database(3)) findings.selects_databases = true;
                if (any_of(3, {"USER", "ROLE", "SERVER"})) server_statement(written(4));
                if (any_of(3, {"USER", "ROLE"})) account_statement(written(4));
            }
            break;
        case 5:
            if (is(0, "CREATE") && is(1, "OR") && is(2, "REPLACE") && names_database(3) &&
                !is(4, "IF"))
                add_database(lead[4]);
            break;
        case 6:
            if (is(0, "CREATE") && names_database(1) && is(2, "IF") && is(3, "NOT") &&
                is(4, "EXISTS"))
                add_database(lead[5]);
            break;
        default:
            break;
    }
}

void SqlScanner::Reader::anywhere(const Token& t) {
    auto& s = state_;
    std::string_view word = t.upper;
    // Words that only these statements hold, wherever they stand.
    if (word == "GRANT" || word == "REVOKE" || word == "SONAME") server_statement(t.text);
    if (word == "GRANT" || word == "REVOKE") account_statement(t.text);
    if ((s.after == 'I' && (word == "OUTFILE" || word == "DUMPFILE")) ||
        (s.after == 'L' && (word == "DATA" || word == "XML")))
        server_statement(cut(s.after_text + " " + t.text));
    s.after = word == "INTO" ? 'I' : word == "LOAD" ? 'L' : 0;
    if (s.after != 0) s.after_text = t.text;
}

void SqlScanner::Reader::variable_named(const Token& t) {
    const auto& set = state_.set;
    // The target of an assignment, or what may be the whole value, the assignment judges.
    if (set.active && (!set.in_value || (set.count == 2 && set.part[0].kind == Kind::punct &&
                                         set.part[0].punct == '@')))
        return;
    forget(text::ascii_upper(t.text));
}

bool SqlScanner::Reader::is_name(const Token& t) const {
    // A word or a quoted identifier ("..." is one under ANSI_QUOTES), whole.
    bool double_quoted = t.kind == Kind::string && t.quote == '"' && state_.readings != USUAL;
    return (t.kind == Kind::word || t.kind == Kind::identifier || double_quoted) && !t.cut;
}

void SqlScanner::Reader::classify(const Token& t, bool part_start) {
    auto& s = state_;
    const auto& w = s.statement;
    if (!part_start && s.program.phase == Program::Phase::none && !s.program.after_end &&
        s.program.pending == 0 &&
        (w.verb == Statement::Verb::insert || w.verb == Statement::Verb::other) &&
        w.want == Statement::Want::none && !w.candidate && w.handler == 0 && !w.execute) {
        // Most of a dump: the values of a statement whose targets are told already. Only the
        // words that count anywhere matter.
        s.after_close = t.kind == Kind::punct && t.punct == ')';
        char first = t.kind == Kind::word && !t.upper.empty() ? t.upper[0] : 0;
        if (first != 'C' && first != 'D' && first != 'I') {
            if (!s.directory_word.empty()) s.directory_word.clear();
            return;
        }
    }
    bool handler_start = follow_handler(t);
    // A ")" begins no statement here: the program's own reading tells where a body begins.
    bool starts = follow_program(t, part_start && !s.after_close, handler_start);
    follow_statement(t, starts, s.program.phase != Program::Phase::none);
    s.after_close = t.kind == Kind::punct && t.punct == ')';
    // DATA DIRECTORY and INDEX DIRECTORY put files where the server's own folder does not reach,
    // in a stored body too: a trigger or a called procedure runs it during the load.
    if (t.kind == Kind::word && std::string_view(t.upper) == "DIRECTORY" &&
        !s.directory_word.empty())
        unconfined_statement(cut(s.directory_word + " " + t.text));
    if (t.kind == Kind::word &&
        (std::string_view(t.upper) == "DATA" || std::string_view(t.upper) == "INDEX"))
        s.directory_word = t.text;
    else
        s.directory_word.clear();
}

bool SqlScanner::Reader::follow_handler(const Token& t) {
    // DECLARE {CONTINUE | EXIT | UNDO} HANDLER FOR condition [, condition ...] statement.
    auto& w = state_.statement;
    char at = w.handler;
    if (at == 0) return false;
    w.handler = 0;
    bool word = t.kind == Kind::word;
    std::string_view u = t.upper;
    switch (at) {
        case 1:
            if (word && word_in(u, {"CONTINUE", "EXIT", "UNDO"})) w.handler = 2;
            return false;
        case 2:
            if (word && u == "HANDLER") w.handler = 3;
            return false;
        case 3:
            if (word && u == "FOR") w.handler = 4;
            return false;
        case 4:
            w.handler = word && u == "SQLSTATE" ? 5 : word && u == "NOT" ? 6 : 7;
            return false;
        case 5:
            if (word && u == "VALUE")
                w.handler = 5;
            else if (t.kind != Kind::punct)
                w.handler = 7;
            return false;
        case 6:
            if (word && u == "FOUND") w.handler = 7;
            return false;
        default:
            if (t.kind == Kind::punct && t.punct == ',') {
                w.handler = 4;
                return false;
            }
            return true;
    }
}

bool SqlScanner::Reader::follow_program(const Token& t, bool part_start, bool handler_start) {
    using Phase = Program::Phase;
    auto& p = state_.program;
    bool word = t.kind == Kind::word;
    bool certain = !t.uncertain;
    auto punct = [&](char c) { return t.kind == Kind::punct && t.punct == c; };
    if (p.after_end) {
        p.after_end = false;
        // END IF, END LOOP, END label: the word names what closes.
        if (t.kind != Kind::punct) return false;
    }
    if (p.pending != 0) {
        // The word is a name (a label, a qualified name's first part), or FOR EACH ROW.
        char block = p.pending;
        p.pending = 0;
        bool each = block == 'F' && word && std::string_view(t.upper) == "EACH";
        if (each) p.trigger_tail = 'e';
        if (!each && !punct('.') && !punct(':')) open_block(block);
    }
    if (p.phase == Phase::none) return part_start || handler_start;
    if (punct('(')) ++p.paren;
    if (punct(')')) --p.paren;
    if (p.phase == Phase::header) {
        ++p.header_tokens;
        if (p.paren < 0 || (p.paren == 0 && punct(';'))) {
            p = Program{};
            return false;
        }
        if (p.paren == 0 && punct(')')) {
            p.params_done = true;
            return false;
        }
        if (p.paren > 0) return false;
        // IF right after the keyword is IF NOT EXISTS.
        if (char block = word && certain ? block_of(std::string_view(t.upper)) : 0;
            block != 0 && !(block == 'I' && p.header_tokens == 1)) {
            p.pending = block;
            return false;
        }
        if (punct(':')) {  // a label: the body begins after it
            p.phase = Phase::body;
            p.at_start = true;
            return false;
        }
        bool body = false;
        switch (p.kind) {
            case 'E':
                if (word && std::string_view(t.upper) == "DO") {
                    p.phase = Phase::body;
                    p.at_start = true;
                }
                return false;
            case 'F':
                body = word && std::string_view(t.upper) == "RETURN";
                break;
            case 'T':
                if (p.trigger_tail == 'e') {
                    if (word && std::string_view(t.upper) == "ROW") p.trigger_tail = 1;
                    return false;
                }
                if (p.trigger_tail == 1 && word &&
                    word_in(std::string_view(t.upper), {"FOLLOWS", "PRECEDES"})) {
                    p.trigger_tail = 2;
                    return false;
                }
                if (p.trigger_tail == 2 || (p.trigger_tail == 3 && punct('.'))) {
                    p.trigger_tail = 3;
                    if (punct('.')) p.trigger_tail = 2;
                    return false;
                }
                body = p.trigger_tail == 1 || p.trigger_tail == 3;
                break;
            default:  // a procedure: the body follows the parameters and the characteristics
                body = p.params_done && t.kind != Kind::string && t.kind != Kind::identifier &&
                       !(word && word_in(std::string_view(t.upper),
                                         {"COMMENT", "LANGUAGE", "SQL", "NOT", "DETERMINISTIC",
                                          "CONTAINS", "NO", "READS", "MODIFIES", "DATA", "SECURITY",
                                          "DEFINER", "INVOKER"}));
                break;
        }
        if (!body) return false;
        p.phase = Phase::body;
        p.paren = 0;
        p.at_start = true;
    }

    // The body: where its statements start, and the compound statements it opens and closes.
    bool at_start = p.at_start || handler_start;
    p.at_start = false;
    if (p.paren < 0) p.paren = 0;
    if (word && std::string_view(t.upper) == "END") {
        close_block();
        return at_start;
    }
    if (at_start) {
        if (word && certain &&
            (std::string_view(t.upper) == "NOT" ||
             std::string_view(t.upper) == "ATOMIC")) {  // BEGIN NOT ATOMIC
            p.at_start = true;
            return false;
        }
        if (char block = word && certain ? block_of(std::string_view(t.upper)) : 0)
            p.pending = block;
        return true;
    }
    if (word && certain &&
        std::string_view(t.upper) == "CASE") {  // an expression: it too ends with END
        open_block('X');
        return false;
    }
    char inner = p.depth > 0 ? p.blocks[p.depth - 1] : 0;
    if (certain && word &&
        (((std::string_view(t.upper) == "THEN" || std::string_view(t.upper) == "ELSE") &&
          (inner == 'I' || inner == 'S')) ||
         (std::string_view(t.upper) == "DO" && (inner == 'W' || inner == 'F'))))
        p.at_start = true;
    if (certain && punct(':') && p.paren == 0) p.at_start = true;
    if (punct(';') && p.paren == 0) {
        if (p.depth == 0) {
            p = Program{};  // a body of one statement ends at its ";"
            return false;
        }
        if (certain) p.at_start = true;
    }
    return false;
}

void SqlScanner::Reader::open_block(char block) {
    auto& p = state_.program;
    if (p.depth >= MAX_BLOCKS) {
        p = Program{};  // deeper than followed: the body is taken to end here
        return;
    }
    if (p.phase == Program::Phase::header) p.paren = 0;
    p.phase = Program::Phase::body;
    p.blocks[p.depth++] = block;
    p.at_start = block == 'B' || block == 'L' || block == 'R';
}

void SqlScanner::Reader::close_block() {
    auto& p = state_.program;
    if (p.depth > 0) --p.depth;
    // The body ends with its first compound statement; an END with none open ends it too.
    if (p.depth == 0) p = Program{};
    p.after_end = true;
}

void SqlScanner::Reader::begin_program(char kind) {
    auto& p = state_.program;
    if (p.phase != Program::Phase::none) return;
    p = Program{};
    p.phase = Program::Phase::header;
    p.kind = kind;
}

void SqlScanner::Reader::found_dynamic(const std::string& written, bool stored) {
    auto& s = state_;
    bool call = text::equals_ignoring_case(written, "CALL");
    if (stored) {
        // Dynamic SQL in a stored body runs when the load calls a procedure.
        if (call) return;
        if (s.stored_dynamic.empty()) s.stored_dynamic = written;
        if (s.findings.stored_dynamic_statement.empty())
            s.findings.stored_dynamic_statement = written;
        if (s.called) unconfined_statement(written);
        return;
    }
    if (s.findings.dynamic_statement.empty()) s.findings.dynamic_statement = written;
    if (!call) {
        unconfined_statement(written);
        return;
    }
    s.called = true;
    if (!s.stored_dynamic.empty()) unconfined_statement(s.stored_dynamic);
}

void SqlScanner::Reader::end_classified_statement() {
    auto& s = state_;
    if (s.statement.execute) found_dynamic(s.statement.written, s.statement.execute_stored);
    s.program = Program{};
    s.statement = Statement{};
    s.after_close = false;
    s.directory_word.clear();
}

bool SqlScanner::Reader::target_name(const Token& t) {
    using Want = Statement::Want;
    auto& w = state_.statement;
    bool word = t.kind == Kind::word;
    switch (w.want) {
        case Want::none:
            return false;
        case Want::list:
            return !w.on_clause;
        case Want::one:
            // The words before the name; all reserved, so none is a name itself.
            if (word && word_in(std::string_view(t.upper),
                                {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO",
                                 "TABLE", "IF", "NOT", "EXISTS", "TO", "AS"}))
                return false;
            if (w.depth != 0) return false;
            // A name not every server reads leaves the next one a target too.
            if (!t.uncertain) w.want = Want::none;
            return true;
        case Want::database:
            if (word && word_in(std::string_view(t.upper), {"IF", "EXISTS"})) return false;
            w.want = Want::none;
            // ALTER DATABASE without a name alters the default one.
            if (!(word &&
                  word_in(std::string_view(t.upper), {"CHARACTER", "CHARSET", "DEFAULT", "COLLATE",
                                                      "COMMENT", "UPGRADE", "READ"})))
                add_qualified(t.text);
            return false;
    }
    return false;
}

void SqlScanner::Reader::follow_statement(const Token& t, bool starts, bool stored) {
    auto& w = state_.statement;
    if (w.execute) {
        w.execute = false;
        bool immediate = t.kind == Kind::word && std::string_view(t.upper) == "IMMEDIATE";
        found_dynamic(immediate ? cut(w.written + " " + t.text) : w.written, w.execute_stored);
    }
    if (starts) {
        char handler = w.handler;
        w = Statement{};
        w.handler = handler;
    }
    // A qualified name: the database before the dot counts where the name is a target.
    if (is_name(t)) {
        bool counts = target_name(t);
        if (w.last == '.' && w.candidate) add_qualified(w.candidate_text);
        w.candidate = w.last != '.' && counts;
        if (w.candidate) w.candidate_text = t.text;
        w.last = 'n';
    } else if (t.kind == Kind::punct && t.punct == '.' && w.last == 'n') {
        w.last = '.';
    } else {
        w.last = 0;
        w.candidate = false;
    }
    advance_statement(t, stored);
}

void SqlScanner::Reader::advance_statement(const Token& t, bool stored) {
    using Verb = Statement::Verb;
    using Want = Statement::Want;
    auto& w = state_.statement;
    bool word = t.kind == Kind::word;
    std::string_view u = t.upper;
    auto punct = [&](char c) { return t.kind == Kind::punct && t.punct == c; };
    ++w.tokens;
    if (punct('(')) ++w.depth;
    if (punct(')')) {
        --w.depth;
        if (w.step == 'u' && w.depth < w.list_depth) {
            w.step = 0;
            w.want = Want::none;
        }
    }
    if (w.on_clause &&
        (w.depth < w.on_depth ||
         (w.depth == w.on_depth &&
          (punct(',') || (word && word_in(u, {"JOIN", "STRAIGHT_JOIN", "INNER", "CROSS", "LEFT",
                                              "RIGHT", "NATURAL", "FULL", "OUTER"}))))))
        w.on_clause = false;
    // CALL is a reserved word: wherever it stands, it is the statement.
    if (word && u == "CALL" && w.verb != Verb::none) found_dynamic(t.text, stored);
    if (w.verb == Verb::none) {
        w.verb = Verb::other;
        if (!word) return;
        if (u == "INSERT" || u == "REPLACE") {
            w.verb = Verb::insert;
            w.want = Want::one;
        } else if (u == "UPDATE" || u == "DELETE") {
            // Every table they name before SET or WHERE may be written, through an alias too.
            w.verb = u == "UPDATE" ? Verb::update : Verb::erase;
            w.want = Want::list;
        } else if (u == "RENAME") {
            w.verb = Verb::rename;
        } else if (u == "TRUNCATE") {
            w.want = Want::one;
        } else if (u == "CREATE" || u == "DROP" || u == "ALTER") {
            w.verb = Verb::ddl;
            w.ddl = u[0];
        } else if (u == "LOAD") {
            w.verb = Verb::load;
        } else if (word_in(u, {"WITH", "EXPLAIN", "ANALYZE", "DESCRIBE", "DESC"})) {
            w.verb = Verb::prefix;  // the statement they run or explain follows
        } else if (u == "PREPARE" || u == "CALL") {
            found_dynamic(t.text, stored);
        } else if (u == "EXECUTE") {
            w.execute = true;
            w.execute_stored = stored;
            w.written = t.text;
        } else if (u == "DECLARE") {
            w.handler = 1;
        }
        // A word not every server reads may not begin the statement: the next may.
        if (t.uncertain && w.verb == Verb::other && w.want == Want::none) w.verb = Verb::none;
        return;
    }
    switch (w.verb) {
        case Verb::prefix:
            if (w.depth == 0 && word && word_in(u, {"INSERT", "REPLACE", "UPDATE", "DELETE"})) {
                w.verb = Verb::none;
                advance_statement(t, stored);
            }
            return;
        case Verb::update:
        case Verb::erase:
            if (w.depth == 0 && word &&
                (w.verb == Verb::update ? u == "SET"
                                        : word_in(u, {"WHERE", "ORDER", "LIMIT", "RETURNING"}))) {
                w.verb = Verb::other;
                w.want = Want::none;
            } else if (word && u == "ON") {
                w.on_clause = true;
                w.on_depth = w.depth;
            }
            return;
        case Verb::rename:
            if (w.tokens == 2 && word && (u == "TABLE" || u == "TABLES")) w.want = Want::list;
            return;
        case Verb::load:
            if (w.depth == 0 && word && u == "INTO") {
                w.verb = Verb::other;
                w.want = Want::one;
            }
            return;
        case Verb::ddl:
            break;
        default:
            return;
    }
    if (w.object == 0) {
        if (w.tokens > 32) w.verb = Verb::other;
        if (w.depth != 0 || !word) return;
        if (word_in(u, {"USER", "ROLE", "SERVER", "TABLESPACE", "LOGFILE"})) {
            w.verb = Verb::other;
            return;
        }
        char object = u == "TABLE"                         ? 'T'
                      : u == "VIEW"                        ? 'V'
                      : u == "TRIGGER"                     ? 'G'
                      : u == "PROCEDURE"                   ? 'P'
                      : u == "FUNCTION"                    ? 'F'
                      : u == "EVENT"                       ? 'E'
                      : u == "SEQUENCE"                    ? 'Q'
                      : u == "INDEX"                       ? 'I'
                      : u == "PACKAGE"                     ? 'K'
                      : (u == "DATABASE" || u == "SCHEMA") ? 'D'
                                                           : 0;
        if (object == 0) return;
        w.object = object;
        if (object == 'D') {
            // CREATE DATABASE is told among the file's own databases.
            w.want = w.ddl == 'C' ? Want::none : Want::database;
            return;
        }
        w.want = w.ddl == 'D' ? Want::list : Want::one;
        if (!t.uncertain &&
            ((w.ddl == 'C' && word_in(u, {"PROCEDURE", "FUNCTION", "TRIGGER", "EVENT"})) ||
             (w.ddl == 'A' && object == 'E'))) {
            if (object == 'E' && state_.findings.event_statement.empty())
                state_.findings.event_statement = w.ddl == 'C' ? "CREATE EVENT" : "ALTER EVENT";
            begin_program(object == 'G' ? 'T' : object);
        }
        return;
    }
    // A MERGE table's UNION = (...) lists the tables its inserts write.
    if (w.object == 'T' && w.step == 'U') {
        if (punct('(')) {
            w.step = 'u';
            w.list_depth = w.depth;
            w.want = Want::list;
        } else if (!punct('=')) {
            w.step = 0;
        }
        return;
    }
    if (w.depth != 0 || !word) return;
    switch (w.object) {
        case 'G':
        case 'I':
            if (u == "ON" && w.ddl != 'D') w.want = Want::one;
            return;
        case 'E':
            if (w.ddl == 'A' && u == "RENAME") w.want = Want::one;
            return;
        case 'V':
            if (u == "AS") {
                w.verb = Verb::other;
                w.want = Want::none;
            }
            return;
        case 'T':
            if (w.step == 'W') {  // ALTER TABLE ... EXCHANGE PARTITION p WITH TABLE t
                w.step = 0;
                if (u == "TABLE") w.want = Want::one;
            } else if (w.ddl == 'A' && u == "RENAME") {
                w.want = Want::one;
            } else if (w.ddl == 'A' && u == "WITH") {
                w.step = 'W';
            } else if (w.ddl != 'D' && u == "UNION") {
                w.step = 'U';
            }
            return;
        default:
            return;
    }
}

void SqlScanner::Reader::set_token(const Token& t) {
    auto& a = state_.set;
    if (t.kind == Kind::punct) {
        if (t.punct == '(') {
            ++a.depth;
        } else if (t.punct == ')') {
            if (--a.depth < 0) {
                end_assignment();
                a.active = false;
                return;
            }
        } else if (t.punct == ';') {
            end_assignment();
            a.active = false;
            return;
        } else if (a.depth == 0 && t.punct == ',') {
            end_assignment();
            return;
        } else if (a.depth == 0 && !a.in_value && t.punct == ':') {
            return;  // of ":="
        } else if (a.depth == 0 && !a.in_value && t.punct == '=') {
            read_target();
            a.in_value = true;
            a.count = 0;
            return;
        }
    }
    if (t.kind == Kind::word && a.depth == 0) {
        if (!a.in_value && a.assignments == 0 && a.count == 0 && t.upper == "STATEMENT") {
            a.statement_form = true;
            return;
        }
        if (a.in_value && a.statement_form && t.upper == "FOR") {
            // The statement the settings are for begins.
            end_assignment();
            a.active = false;
            state_.next_starts = true;
            return;
        }
    }
    if (a.count < SET_TOKENS) a.part[a.count] = t;
    ++a.count;
    a.uncertain = a.uncertain || t.uncertain;
}

void SqlScanner::Reader::read_target() {
    auto& a = state_.set;
    a.target = SetStatement::Target::other;
    a.target_global = false;
    a.name.clear();
    a.written.clear();
    if (a.count == 0 || a.count > SET_TOKENS) return;
    const auto& part = a.part;
    std::size_t n = a.count;
    for (std::size_t i = 0; i < n; ++i) {
        bool glued = part[i].kind == Kind::punct || (i > 0 && part[i - 1].kind == Kind::punct);
        if (i > 0 && !glued) a.written += ' ';
        a.written += part[i].text;
    }
    a.written = cut(a.written);
    auto word_in = [&](std::size_t i, std::initializer_list<std::string_view> words) {
        return part[i].kind == Kind::word &&
               std::find(words.begin(), words.end(), part[i].upper) != words.end();
    };
    auto punct = [&](std::size_t i, char c) {
        return i < n && part[i].kind == Kind::punct && part[i].punct == c;
    };
    auto is_name = [&](std::size_t i) { return i < n && part[i].kind != Kind::punct; };
    std::size_t i = 0;
    if (n >= 2 && word_in(0, {"GLOBAL", "PERSIST", "PERSIST_ONLY"})) {
        a.global = true;
        i = 1;
    } else if (n >= 2 && word_in(0, {"SESSION", "LOCAL"})) {
        a.global = false;
        i = 1;
    }
    bool global = a.global;
    std::size_t name_at = n;
    if (punct(i, '@') && punct(i + 1, '@')) {
        i += 2;
        global = false;
        if (i + 2 < n && part[i].kind == Kind::word && punct(i + 1, '.')) {
            global = word_in(i, {"GLOBAL", "PERSIST", "PERSIST_ONLY"});
            i += 2;
        }
        if (i + 1 == n && is_name(i)) name_at = i;
    } else if (punct(i, '@')) {
        if (i + 2 == n && is_name(i + 1)) {
            a.target = SetStatement::Target::user_variable;
            a.name = text::ascii_upper(part[i + 1].text);
        }
        return;
    } else if (i + 1 == n && is_name(i) && part[i].kind != Kind::string) {
        name_at = i;
    }
    if (name_at == n) return;
    a.target_global = global;
    if (global) {
        const std::string written = cut("SET " + a.written);
        server_statement(written);
        settings_statement(written);
        unconfined_statement(written);
    }
    if (text::ascii_upper(part[name_at].text) == "SQL_MODE")
        a.target = SetStatement::Target::sql_mode;
}

void SqlScanner::Reader::end_assignment() {
    auto& a = state_.set;
    if (a.in_value) {
        const auto& part = a.part;
        bool uncertain = a.uncertain || a.statement_form || state_.routine;
        // A variable the value begins with, which was left for this to judge.
        bool value_variable = a.count >= 2 && part[0].kind == Kind::punct && part[0].punct == '@' &&
                              part[1].kind != Kind::punct;
        bool kept = false;
        switch (a.target) {
            case SetStatement::Target::user_variable: {
                bool of_mode = (a.count == 3 && part[0].punct == '@' && part[1].punct == '@' &&
                                part[2].upper == "SQL_MODE") ||
                               (a.count == 5 && part[0].punct == '@' && part[1].punct == '@' &&
                                (part[2].upper == "SESSION" || part[2].upper == "LOCAL") &&
                                part[3].punct == '.' && part[4].upper == "SQL_MODE");
                if (of_mode && !uncertain)
                    remember(a.name, readings_now());
                else
                    forget(a.name);
                break;
            }
            case SetStatement::Target::sql_mode:
                if (!a.target_global) {
                    assign_sql_mode(uncertain);
                    kept = a.count == 2 && value_variable;
                }
                break;
            case SetStatement::Target::other:
                break;
        }
        if (value_variable && !kept) forget(text::ascii_upper(part[1].text));
    }
    a.in_value = false;
    a.count = 0;
    a.target = SetStatement::Target::other;
    a.name.clear();
    a.written.clear();
    a.uncertain = a.base_uncertain;
    ++a.assignments;
}

void SqlScanner::Reader::assign_sql_mode(bool uncertain) {
    const auto& a = state_.set;
    const auto& part = a.part;
    const Token& first = part[0];
    std::string met = a.written + " =";
    if (a.count == 2 && first.kind == Kind::punct && first.punct == '@')
        met += " @" + part[1].text;
    else if (a.count > 0)
        met += " " +
               (first.kind == Kind::string
                    ? std::string(1, first.quote) + first.text + std::string(1, first.quote)
                    : first.text) +
               (a.count > 1 ? " ..." : "");
    unsigned readings = ANY_READING;
    // Only a plain value is read: one quoted text of modes' names. A bare word may be a number (a
    // mask of modes), a hex or bit literal (0x4E4F5F... is NO_BACKSLASH_ESCAPES), DEFAULT (the
    // server's own) or a name the server looks up: none of them is guessed at.
    bool plain = a.count == 1 && first.kind == Kind::string && !first.escaped && !first.cut &&
                 std::all_of(first.text.begin(), first.text.end(), [](char c) {
                     return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == ',' || c == ' ';
                 });
    if (plain) {
        readings = reading_of_mode(first.text);
        if (readings != USUAL) reading_change(cut(met));
    } else if (a.count == 2 && first.kind == Kind::punct && first.punct == '@' &&
               part[1].kind != Kind::punct) {
        // A variable is as good as the value the scan saw it take from sql_mode itself, the
        // way mysqldump keeps the mode it puts back.
        std::string name = text::ascii_upper(part[1].text);
        auto known = std::find_if(state_.variables.begin(), state_.variables.end(),
                                  [&](const Variable& v) { return v.name == name; });
        if (known == state_.variables.end()) {
            reading_change(cut(met));
        } else {
            readings = known->readings;
            if ((readings & USUAL) == 0) reading_change(cut(met));
        }
    } else {
        reading_change(cut(met));
    }
    // Where the statement may not run, or not last, the reading may also stay as it is.
    if (uncertain) readings |= readings_now();
    state_.pending = readings;
}

void SqlScanner::Reader::remember(const std::string& name, unsigned readings) {
    auto& variables = state_.variables;
    auto known = std::find_if(variables.begin(), variables.end(),
                              [&](const Variable& v) { return v.name == name; });
    if (known != variables.end()) {
        known->readings = readings;
    } else if (variables.size() < MAX_VARIABLES) {
        variables.push_back({name, readings});
    }
}

void SqlScanner::Reader::forget(const std::string& name) {
    std::erase_if(state_.variables, [&](const Variable& v) { return v.name == name; });
}

void SqlScanner::Reader::forget_all_readings() {
    for (auto& variable : state_.variables) variable.readings = ANY_READING;
}

void SqlScanner::Reader::may_read_any() {
    state_.pending = ANY_READING;
    forget_all_readings();
}

void SqlScanner::Reader::client_command(const std::string& written) {
    if (state_.findings.client_command.empty()) state_.findings.client_command = written;
}

void SqlScanner::Reader::server_statement(const std::string& written) {
    if (state_.findings.server_statement.empty()) state_.findings.server_statement = written;
}

void SqlScanner::Reader::reading_change(const std::string& what) {
    if (state_.findings.reading_change.empty()) state_.findings.reading_change = what;
}

void SqlScanner::Reader::add_database(const Token& t) {
    if (!is_name(t)) return;
    add_database(t.text);
}

void SqlScanner::Reader::add_database(std::string name) {
    state_.findings.selects_databases = true;
    if (name.empty()) return;
    if (snapshot_) {
        if (!add_name(state_.line_databases, name)) state_.findings.too_many_databases = true;
    } else if (!add_name(databases_, name)) {
        state_.findings.too_many_databases = true;
    }
}

void SqlScanner::Reader::commit_line_databases() {
    for (const auto& name : state_.line_databases)
        if (!add_name(databases_, name)) state_.findings.too_many_databases = true;
    state_.line_databases.clear();
    for (const auto& name : state_.line_qualified)
        if (!add_name(qualified_, name)) state_.findings.too_many_databases = true;
    state_.line_qualified.clear();
}

void SqlScanner::Reader::add_qualified(std::string name) {
    if (name.empty()) return;
    if (snapshot_) {
        if (!add_name(state_.line_qualified, name)) state_.findings.too_many_databases = true;
    } else if (!add_name(qualified_, name)) {
        state_.findings.too_many_databases = true;
    }
}

void SqlScanner::Reader::account_statement(const std::string& written) {
    if (state_.findings.account_statement.empty()) state_.findings.account_statement = written;
}

void SqlScanner::Reader::settings_statement(const std::string& written) {
    if (state_.findings.settings_statement.empty()) state_.findings.settings_statement = written;
}

void SqlScanner::Reader::unconfined_statement(const std::string& written) {
    if (state_.findings.unconfined_statement.empty())
        state_.findings.unconfined_statement = written;
}

void SqlScanner::Reader::read_bare_bytes(std::size_t from) {
    if (bare_) return;
    bare_ = true;
    bare_pos_ = std::min(from, pos_);
}

void SqlScanner::Reader::scan_bare_bytes(std::size_t until) {
    // Once the reading is lost, any byte may begin a line or a statement to the client: look for
    // the commands that reach outside, and for what selects databases or acts on the server,
    // wherever they stand.
    static constexpr std::string_view SERVER_WORDS[] = {
        "GRANT",   "REVOKE",    "USER",     "PASSWORD",    "GLOBAL",   "PERSIST",
        "INSTALL", "UNINSTALL", "SHUTDOWN", "KILL",        "RESTART",  "FLUSH",
        "RESET",   "PURGE",     "BINLOG",   "OUTFILE",     "DUMPFILE", "LOAD",
        "MASTER",  "SLAVE",     "REPLICA",  "REPLICATION", "ROLE",     "SONAME",
    };
    auto found_command = [this](const std::string& written) {
        client_command(written);
        if (snapshot_ && snapshot_->findings.client_command.empty())
            snapshot_->findings.client_command = written;
    };
    auto found_selects = [this] {
        state_.findings.selects_databases = true;
        if (snapshot_) snapshot_->findings.selects_databases = true;
    };
    // What a word may begin, in the findings and in those the line would put back.
    auto found_word = [this](std::string SqlFindings::*field, const std::string& word) {
        if ((state_.findings.*field).empty()) state_.findings.*field = word;
        if (snapshot_ && ((*snapshot_).findings.*field).empty())
            (*snapshot_).findings.*field = word;
    };
    auto end_bare_word = [&] {
        if (bare_word_.empty()) return;
        std::string word = text::ascii_upper(bare_word_);
        if (word_in(word, {"GRANT", "REVOKE", "USER", "ROLE", "PASSWORD"}))
            found_word(&SqlFindings::account_statement, bare_word_);
        if (word_in(word, {"GLOBAL", "PERSIST", "PERSIST_ONLY"}))
            found_word(&SqlFindings::settings_statement, bare_word_);
        if (word_in(word, {"PREPARE", "EXECUTE", "CALL"}))
            found_word(&SqlFindings::dynamic_statement, bare_word_);
        if (word_in(word, {"GLOBAL", "PERSIST", "PERSIST_ONLY", "PREPARE", "EXECUTE", "DIRECTORY"}))
            found_word(&SqlFindings::unconfined_statement, bare_word_);
        if (word == "USE" || word == "DATABASE" || word == "SCHEMA") found_selects();
        if (std::find(std::begin(SERVER_WORDS), std::end(SERVER_WORDS), word) !=
            std::end(SERVER_WORDS)) {
            server_statement(bare_word_);
            if (snapshot_ && snapshot_->findings.server_statement.empty())
                snapshot_->findings.server_statement = bare_word_;
        }
        bare_word_.clear();
    };
    for (; bare_pos_ < until && bare_pos_ < window_.size(); ++bare_pos_) {
        char c = window_[bare_pos_];
        if (bare_backslash_) {
            if (c == 'r' || c == 'e') found_command(std::string{'\\', c});
            if (c == 'u') found_selects();
        }
        bare_backslash_ = c == '\\';
        bare_tail_ += c;
        if (bare_tail_.size() > 7) bare_tail_.erase(0, bare_tail_.size() - 7);
        // The command names anywhere, whatever stands before or after them.
        std::string_view tail = bare_tail_;
        if (tail.size() >= 7 && text::equals_ignoring_case(tail.substr(tail.size() - 7), "connect"))
            found_command(std::string(tail.substr(tail.size() - 7)));
        if (tail.size() >= 4 && text::equals_ignoring_case(tail.substr(tail.size() - 4), "edit"))
            found_command(std::string(tail.substr(tail.size() - 4)));
        bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
        if (letter && bare_word_.size() < 16) {
            bare_word_ += c;
        } else if (!letter) {
            end_bare_word();
        }
    }
    if (at_end_ && bare_pos_ >= window_.size()) end_bare_word();
}

std::size_t sandbox_line_length(std::string_view start) {
    for (std::string_view line : {std::string_view("/*M!999999\\- enable the sandbox mode */"),
                                  std::string_view("/*!999999\\- enable the sandbox mode */")}) {
        if (!start.starts_with(line)) continue;
        std::size_t at = line.size();
        if (start.substr(at).starts_with(' ')) ++at;  // as mariadb-dump writes it
        if (start.substr(at).starts_with('\n')) return at + 1;
        if (start.substr(at).starts_with("\r\n")) return at + 2;
    }
    return 0;
}

// The scanner: one reader to begin with, in the usual reading (the load sets it, whatever the
// server's own sql_mode), and more where readings part.
SqlScanner::SqlScanner() { readers_.push_back(std::make_unique<Reader>(USUAL)); }

SqlScanner::~SqlScanner() = default;

void SqlScanner::feed(std::string_view bytes) {
    if (done()) return;
    drop_read_bytes();
    window_.append(bytes);
    fed_ = window_.size();
    run(false);
}

std::expected<void, int> SqlScanner::read_from(
    platform::FileHandle& file, const std::function<void(std::string_view)>& also_read) {
    while (!done()) {
        drop_read_bytes();
        std::size_t had = window_.size();
        std::expected<std::size_t, int> got = 0;
        window_.resize_and_overwrite(had + FILE_READ, [&](char* data, std::size_t) {
            got = file.read(std::span(reinterpret_cast<unsigned char*>(data) + had, FILE_READ));
            return had + (got ? *got : 0);
        });
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        // The readers take it in pieces, as feed() would have them one by one.
        for (std::size_t at = had; at < window_.size() && !done(); at += FILE_PIECE) {
            std::size_t piece = std::min(FILE_PIECE, window_.size() - at);
            fed_ = at + piece;
            run(false);
            if (also_read) also_read(std::string_view(window_).substr(at, piece));
        }
    }
    return {};
}

void SqlScanner::drop_read_bytes() {
    // What no reader's window holds any more; moved out only once there is much of it, so that
    // most pieces are read without moving the look-ahead they keep.
    std::uint64_t needed = window_start_ + fed_;
    for (const auto& reader : readers_) needed = std::min(needed, reader->window_begins());
    std::size_t unneeded = static_cast<std::size_t>(needed - window_start_);
    if (unneeded < DROP_AT && unneeded < window_.size()) return;
    window_.erase(0, unneeded);
    fed_ -= unneeded;
    window_start_ = needed;
}

void SqlScanner::finish() {
    run(true);
    for (auto& reader : readers_) reader->finish_last_line();
}

bool SqlScanner::done() const {
    return std::any_of(readers_.begin(), readers_.end(),
                       [](const auto& reader) { return reader->done(); });
}

void SqlScanner::run(bool at_end) {
    for (auto& reader : readers_)
        reader->see(std::string_view(window_).substr(0, fed_).substr(
            static_cast<std::size_t>(reader->window_begins() - window_start_)));
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        Reader& reader = *readers_[i];
        for (;;) {
            reader.process(at_end);
            auto [first, second] = reader.parting();
            if (first == 0) break;
            if (readers_.size() < MAX_READERS) {
                auto other = std::make_unique<Reader>(reader);
                other->go_on_reading(second);
                readers_.push_back(std::move(other));
                reader.go_on_reading(first);
            } else {
                reader.go_on_reading(first);
                reader.lose_track();
            }
        }
        if (reader.done()) return;
    }
    // A reader that now reads exactly like another finds nothing the other does not.
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        for (std::size_t j = readers_.size(); j-- > i + 1;) {
            if (readers_[j]->same_as(*readers_[i])) {
                merge(readers_[j]->findings());
                readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(j));
            }
        }
    }
}

void SqlScanner::merge(const SqlFindings& found) { merge_findings(merged_, found); }

SqlFindings SqlScanner::findings() const {
    SqlFindings result;
    for (const auto& reader : readers_) merge_findings(result, reader->findings());
    merge_findings(result, merged_);
    // A database the file creates or selects is told there already.
    std::erase_if(result.qualified_databases, [&](const std::string& name) {
        return std::find(result.databases.begin(), result.databases.end(), name) !=
               result.databases.end();
    });
    return result;
}

std::expected<SqlFindings, std::string> scan_sql(
    platform::FileHandle& file, const std::function<void(std::string_view)>& also_read) {
    SqlScanner scanner;
    if (auto read = scanner.read_from(file, also_read); !read)
        return std::unexpected(platform::system_error_text(read.error()));
    if (!scanner.done()) scanner.finish();
    return scanner.findings();
}

}  // namespace tarnwick::services
