#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

// A backup that would have the client start a program or read another file; {} is the command
// as the file writes it.
inline constexpr std::string_view CLIENT_COMMAND_TEXT =
    "The backup holds the client command {} and was not loaded";
// A backup whose reading the scan cannot pin down, loaded by a client that cannot turn its own
// commands off; {} is what the scan met.
inline constexpr std::string_view READING_CHANGE_TEXT =
    "The backup changes how the client reads it and was not loaded: {}";
// A backup verified on the live server that holds a statement on accounts or the server; {} is
// its leading words.
inline constexpr std::string_view SERVER_STATEMENT_TEXT =
    "The backup holds the statement {} and was not verified";
// A backup verified where the system cannot confine the server, holding what only a confined
// server may run (SET GLOBAL, PREPARE or EXECUTE, DATA DIRECTORY); {} is its leading words.
inline constexpr std::string_view UNCONFINED_TEXT =
    "The backup holds the statement {} and was not verified: this system cannot confine the check";
// A backup verified on the live server that writes to another database through a qualified name;
// {} is the database.
inline constexpr std::string_view OUTSIDE_SANDBOX_TEXT =
    "The backup writes to the database {} outside the sandbox and was not verified";
// A backup restored from the history that writes to a database besides its own and the target;
// {} is the database.
inline constexpr std::string_view NOT_OWN_DATABASE_TEXT =
    "The backup writes to the database {}, which is not its own, and was not restored";
// A backup restored from the history that changes accounts or server settings, or runs statements
// whose targets cannot be told, which the program's own backups never do; {} is its leading words.
inline constexpr std::string_view NOT_OWN_STATEMENT_TEXT =
    "The backup holds the statement {}, which no backup of this program holds, and was not "
    "restored";
// A backup that names more databases than the scan keeps, so what it writes cannot be told in
// full; {} is "restored" or "verified".
inline constexpr std::string_view TOO_MANY_DATABASES_TEXT =
    "The backup names more than {} databases, more than the program follows, and was not {}";
inline constexpr std::string_view NOT_A_REGULAR_FILE_TEXT = "The backup is not a regular file: {}";
// A restore into the file's own databases of a file that has none.
inline constexpr std::string_view NO_OWN_DATABASES_TEXT =
    "The backup creates no database of its own; name the database to restore it into";

// How a backup path is restored, decided from the path alone in this order.
enum class BackupKind {
    raw_folder,       // an existing folder (links followed)
    compressed_dump,  // any other path ending in ".gz", case counting
    sql_dump,         // everything else, a path that names nothing included
};
[[nodiscard]] BackupKind backup_kind(const std::string& backup_path);

// "CREATE DATABASE IF NOT EXISTS `{}`;" with every backtick of the name doubled.
[[nodiscard]] std::string ensure_statement(const std::string& database);

// Which databases an SQL load may act on.
enum class LoadScope {
    named_databases,  // whatever the dump selects or creates, as a dump of several databases does
    // Any database, in a server of the program's own: statements on accounts or the server as a
    // whole are refused, since server settings (a log file's path, say) reach the user's files.
    private_server,
    // As private_server, on a system that cannot confine that server: what only a confined server
    // may run (SET GLOBAL, PREPARE or EXECUTE, DATA DIRECTORY or INDEX DIRECTORY) is refused too.
    unconfined_private_server,
    // The target alone, on the live server: a dump that selects or creates databases, writes to
    // another through qualified names, acts on accounts or the server, changes settings, runs
    // statements whose targets cannot be told, or what only a confined server may run, is refused.
    target_only,
    // A backup of the history, which the program made itself: one that writes to databases besides
    // its own and the target, changes accounts or settings, or runs statements whose targets
    // cannot be told, is refused, as none of its own dumps does.
    own_backup,
};

// Restores a raw copy folder, a ".gz" dump or an SQL dump into `database`. An empty `database`
// restores an SQL dump into the databases it creates and selects itself (a dump of several
// databases), with no database of ours created and none selected for it; a dump that names none
// is refused. A compressed dump is inflated into a copy of its own (inflate_backup), gone when
// this returns, and scanned in the same pass as its bytes reach the copy; a plain SQL source is
// opened once and read through. Either way, before anything else happens, a dump cut short
// (INCOMPLETE_DUMP_TEXT), one that holds client commands reaching outside the load, one that
// changes how a client without a switch for its commands reads it, or (for `target_only` and
// `own_backup`) statements on other databases, accounts or the server, is refused; the same open
// file then feeds the client (from after mariadb-dump's sandbox line, see
// sandbox_line_length) under --binary-mode and --local-infile=0, with its other commands switched
// off where it can. The client runs of an SQL restore are held to `confinement` when one is given
// (a private server's). Answers the success message or the failure text for the user.
[[nodiscard]] std::expected<std::string, std::string> restore_database(
    const ConnectionValues& connection, const std::string& database, const std::string& backup_path,
    const std::string& data_path, LoadScope scope = LoadScope::named_databases,
    const platform::Confinement* confinement = nullptr);

}  // namespace tarnwick::services
