#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"

namespace tarnwick::services {

// What loading a file through the "mysql" client would do beyond running SQL in its default
// database.
struct SqlFindings {
    // The first of the old client commands that start a program, read another file or connect
    // elsewhere (system, \!, source, \., edit, \e, connect, \r), as the file writes it; empty
    // when there is none. A load under --binary-mode runs none of them; a file that holds one is
    // refused all the same, as no dump holds one.
    std::string client_command;
    // Statements that select, create or drop databases: USE, CREATE [OR REPLACE]
    // DATABASE|SCHEMA, DROP DATABASE|SCHEMA.
    bool selects_databases = false;
    // The names of the databases the file creates or selects (CREATE DATABASE|SCHEMA, USE),
    // unquoted, each once, in the order they first appear; at most MAX_DATABASES of them.
    std::vector<std::string> databases;
    static constexpr std::size_t MAX_DATABASES = 1000;
    // What the file does that changes how the client reads the rest of it, or that the scan
    // cannot read (an sql_mode holding NO_BACKSLASH_ESCAPES or ANSI_QUOTES, or given other than
    // as a quoted text of names; a character set the scan does not follow; DELIMITER run as a
    // whole statement; a line longer than the client reads); empty when nothing does.
    std::string reading_change;
    // The first statement on accounts or on the server as a whole (GRANT, CREATE USER, SET
    // GLOBAL, SHUTDOWN, ...), its leading words as the file writes them; empty when there is none.
    std::string server_statement;
    // The databases the file's statements write through qualified names (INSERT INTO prod.t,
    // UPDATE, DELETE, REPLACE, LOAD DATA ... INTO TABLE prod.t, RENAME TABLE, CREATE, DROP, ALTER
    // or TRUNCATE of a table, view, trigger, routine, event, sequence or index, a trigger ON
    // prod.t) and those it drops or alters by name (DROP DATABASE prod): unquoted, each once, in
    // the order they first appear, those in `databases` left out; at most MAX_DATABASES of them.
    std::vector<std::string> qualified_databases;
    // The file names more databases than the two lists hold, so neither tells all it writes.
    bool too_many_databases = false;
    // The first statement that changes accounts (CREATE, DROP, ALTER or RENAME USER, GRANT,
    // REVOKE, SET PASSWORD, CREATE or DROP ROLE, SET [DEFAULT] ROLE), its leading words as
    // written; empty when there is none.
    std::string account_statement;
    // The first assignment that changes server settings (SET GLOBAL, SET @@GLOBAL., SET PERSIST,
    // PERSIST_ONLY, also inside a SET list), as written; empty when there is none.
    std::string settings_statement;
    // The first statement the load runs whose targets cannot be told (PREPARE, EXECUTE, EXECUTE
    // IMMEDIATE, CALL); those inside the body of a routine, trigger or event are stored, not run.
    std::string dynamic_statement;
    // The first statement only a server the system confines may run: SET GLOBAL in any form,
    // PREPARE or EXECUTE (inside a procedure too once the file calls one), DATA DIRECTORY or INDEX
    // DIRECTORY; empty when there is none.
    std::string unconfined_statement;
    // The first PREPARE or EXECUTE inside the body of a routine, trigger or event: the load only
    // stores it. Empty when there is none.
    std::string stored_dynamic_statement;
    // The first CREATE or ALTER EVENT, as written: a server whose event scheduler is on runs its
    // body (and what it calls, dynamic SQL of a procedure included) by itself, after the load.
    std::string event_statement;

    bool operator==(const SqlFindings&) const = default;
};

// Reads SQL the way the "mysql" client reads a file it is fed on standard input under
// --binary-mode, line by line: bytes pass as they are (a NUL, the CR of a CR LF line end), and of
// its commands only DELIMITER (a line whose first word begins with it, at the start of a
// statement) and \C (anywhere outside string literals, backtick identifiers and plain comments)
// change how it reads on. Nothing inside a literal or a plain comment counts.
//
// How the client reads quotes follows the session's sql_mode, which the server reports after
// every statement: backslashes escape nothing under NO_BACKSLASH_ESCAPES, and nothing inside
// "..." under ANSI_QUOTES. The scan starts from the usual reading (a load sets it, whatever the
// server's own mode) and never assumes one reading where the file leaves it open (a value other
// than a quoted text of names, a prepared statement, a statement that may not run): it reads on
// in every reading the client may have, and finds what any of them finds. Where it cannot follow
// the client at all (a character set other than utf8mb4 and latin1, a line the client cuts), it
// looks for the commands that reach outside in the bare bytes.
//
// Fed in pieces of any size; holds a bounded amount of memory whatever the input.
class SqlScanner {
  public:
    // The client reads its input through a buffer of about 1 GiB and cuts a longer line into
    // parts, reading each as a line of its own (measured with MariaDB 10.11: a line is cut after
    // 1 073 737 737 bytes). Lines from this length on are taken for cut, a little below that.
    static constexpr std::uint64_t CLIENT_INPUT_LINE = (std::uint64_t{1} << 30) - 8192;

    SqlScanner();
    ~SqlScanner();
    SqlScanner(const SqlScanner&) = delete;
    SqlScanner& operator=(const SqlScanner&) = delete;

    void feed(std::string_view bytes);
    // As feed() with what `file` holds from where it stands, piece by piece (FILE_PIECE bytes a
    // piece, read FILE_READ at a time straight into the scan's window), each piece handed to
    // `also_read` too; to the end, or to the piece that holds the first client command. The error
    // is errno.
    [[nodiscard]] std::expected<void, int> read_from(
        platform::FileHandle& file, const std::function<void(std::string_view)>& also_read = {});
    static constexpr std::size_t FILE_PIECE = 64 * 1024;
    static constexpr std::size_t FILE_READ = 16 * FILE_PIECE;
    void finish();
    // A client command was found: nothing read later can make the file loadable again.
    [[nodiscard]] bool done() const;
    [[nodiscard]] SqlFindings findings() const;

  private:
    class Reader;
    void run(bool at_end);
    void drop_read_bytes();
    void merge(const SqlFindings& found);

    // The bytes the readers read, from where the one furthest behind has its window (window_start_
    // bytes into the input), plus some already read, moved out DROP_AT at a time: one copy of
    // the input for every reader, and its look-ahead seldom moved.
    std::string window_;
    std::size_t fed_ = 0;  // how much of the window the readers have been given
    std::uint64_t window_start_ = 0;
    static constexpr std::size_t DROP_AT = 256 * 1024;
    std::vector<std::unique_ptr<Reader>> readers_;
    SqlFindings merged_;  // what readers that were let go had found
};

// The first line of a newer mariadb-dump file, "/*M!999999\- enable the sandbox mode */" (or
// without the M), with its line end: it turns the client's sandbox on, as the load's own switch
// does, and some clients (MariaDB 10.5.25, 10.6.18, 10.11.8, 11.0.6, 11.1.5, 11.2.4, 11.4.2) stop
// on it under --binary-mode with "Unknown command '\-'". The load hands the client the file from
// after it, and the scan reads it from there too. Answers its length at the start of `start`, or
// 0 where the file does not begin with it exactly.
[[nodiscard]] std::size_t sandbox_line_length(std::string_view start);

// The text of a verification refused because of such statements or commands.
inline constexpr std::string_view SELECTS_DATABASES_TEXT =
    "the backup selects or creates databases of its own (a dump of several databases), so it "
    "cannot be loaded into a sandbox";

// Scans an open file from its current position to the end, stopping at the first client command.
// Every piece read is handed to `also_read` too, when given, so another reader of the same bytes
// needs no pass of its own. The error is the system's text of a failed read.
[[nodiscard]] std::expected<SqlFindings, std::string> scan_sql(
    platform::FileHandle& file, const std::function<void(std::string_view)>& also_read = {});

}  // namespace tarnwick::services
