#include "services/database/restore.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "services/database/client_switch.h"
#include "services/database/dump_ending.h"
#include "services/database/identifier.h"
#include "services/database/inflated_copy.h"
#include "services/database/raw_restore.h"
#include "services/database/sql_scan.h"
#include "services/database/tool_failure.h"

namespace tarnwick::services {

namespace {

// Takes from the session's sql_mode what changes how the client reads quotes (the two flags and
// the modes that hold ANSI_QUOTES), keeping the rest of the server's mode.
constexpr std::string_view USUAL_READING =
    "SET SESSION sql_mode = TRIM(BOTH ',' FROM "
    "REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE("
    "CONCAT(',', @@SESSION.sql_mode, ','), ',NO_BACKSLASH_ESCAPES,', ','), ',ANSI_QUOTES,', ','), "
    "',ANSI,', ','), ',ORACLE,', ','), ',DB2,', ','), ',MSSQL,', ','), ',POSTGRESQL,', ','), "
    "',MAXDB,', ','))";

// What the load needs from the scan: the switch it passes to the client, and the databases the
// file creates or selects itself.
struct CheckedSource {
    ClientSwitch client = ClientSwitch::none;
    std::vector<std::string> databases;
};

// What the scope refuses of what the scan found; empty when it refuses nothing. `database` is the
// restore's target, empty for a restore into the file's own databases.
std::string refusal(const SqlFindings& found, LoadScope scope, const std::string& database) {
    auto statement = [&](std::string_view text, const std::string& written) {
        return fmt::format(fmt::runtime(text), written);
    };
    // The lists stop at their bound, so a database past it would pass unseen.
    auto too_many = [](std::string_view done) {
        return fmt::format(fmt::runtime(TOO_MANY_DATABASES_TEXT), SqlFindings::MAX_DATABASES, done);
    };
    auto other_database = [&](const std::vector<std::string>& allowed) -> const std::string* {
        for (const auto& name : found.qualified_databases)
            if (name != database &&
                std::find(allowed.begin(), allowed.end(), name) == allowed.end())
                return &name;
        return nullptr;
    };
    switch (scope) {
        case LoadScope::named_databases:
            return {};
        case LoadScope::private_server:
        case LoadScope::unconfined_private_server:
            // Where the system cannot confine the server, that is the reason to tell first.
            if (scope == LoadScope::unconfined_private_server &&
                !found.unconfined_statement.empty())
                return statement(UNCONFINED_TEXT, found.unconfined_statement);
            if (!found.server_statement.empty())
                return statement(SERVER_STATEMENT_TEXT, found.server_statement);
            return {};
        case LoadScope::target_only:
            if (found.selects_databases) return std::string(SELECTS_DATABASES_TEXT);
            for (const auto* written :
                 {&found.server_statement, &found.account_statement, &found.settings_statement,
                  &found.dynamic_statement, &found.unconfined_statement})
                if (!written->empty()) return statement(SERVER_STATEMENT_TEXT, *written);
            // The live server's own scheduler may run an event before the sandbox is dropped,
            // and dynamic SQL it reaches may write any database.
            if (!found.event_statement.empty() && !found.stored_dynamic_statement.empty())
                return statement(SERVER_STATEMENT_TEXT, found.event_statement);
            if (found.too_many_databases) return too_many("verified");
            if (const auto* name = other_database({}))
                return statement(OUTSIDE_SANDBOX_TEXT, *name);
            return {};
        case LoadScope::own_backup:
            if (found.too_many_databases) return too_many("restored");
            if (const auto* name = other_database(found.databases))
                return statement(NOT_OWN_DATABASE_TEXT, *name);
            for (const auto* written :
                 {&found.account_statement, &found.settings_statement, &found.dynamic_statement})
                if (!written->empty()) return statement(NOT_OWN_STATEMENT_TEXT, *written);
            return {};
    }
    return {};
}

// Decides from what the scan found, and from the dump's ending it read, whether the file may be
// loaded, and how; the first reason to refuse it is the answer.
std::expected<CheckedSource, std::string> judge(SqlFindings found, DumpEnding& ending,
                                                LoadScope scope, const std::string& database) {
    // Where the client cannot turn its commands off, the scan's reading is all that stands
    // between the file and them: a file that changes how the client reads it is not loaded.
    ClientSwitch client = mysql_client_switch();
    if (client == ClientSwitch::none && !found.reading_change.empty())
        return std::unexpected(
            fmt::format(fmt::runtime(READING_CHANGE_TEXT), found.reading_change));
    if (!found.client_command.empty())
        return std::unexpected(
            fmt::format(fmt::runtime(CLIENT_COMMAND_TEXT), found.client_command));
    // Only a scan that stopped at a client command reads less than the whole file.
    ending.finish();
    if (ending.text_after_end()) return std::unexpected(std::string(TEXT_AFTER_DUMP_END_TEXT));
    if (ending.cut_short()) return std::unexpected(std::string(INCOMPLETE_DUMP_TEXT));
    if (auto refused = refusal(found, scope, database); !refused.empty())
        return std::unexpected(std::move(refused));
    return CheckedSource{client, std::move(found.databases)};
}

// Reads the whole source as the client would and puts it back at its first byte for the load.
// The same pass tells a dump that was cut short.
std::expected<CheckedSource, std::string> check_source(platform::FileHandle& source,
                                                       LoadScope scope,
                                                       const std::string& database) {
    DumpEnding ending;
    auto found = scan_sql(source, [&ending](std::string_view bytes) { ending.feed(bytes); });
    if (!found)
        return std::unexpected(fmt::format("Failed to read backup file: {}", found.error()));
    auto checked = judge(std::move(*found), ending, scope, database);
    if (!checked) return checked;
    auto rewound = source.rewind();
    if (!rewound)
        return std::unexpected(fmt::format("Failed to read backup file: {}",
                                           platform::system_error_text(rewound.error())));
    return checked;
}

// The scan of a compressed dump, fed the inflated bytes as the copy takes them, so that only the
// load reads the copy. The scan is given the pieces that scan_sql reads from a file
// (SqlScanner::FILE_PIECE each), so that it finds what a scan of the copy would, up to where it
// stops.
class InflatedScan {
  public:
    InflatedScan() { pending_.reserve(PIECE); }

    // The next inflated bytes; false once a client command is found, after which nothing the
    // file holds makes it loadable.
    bool read(std::span<const unsigned char> bytes) {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (head_.size() < HEAD) head_.append(text.substr(0, HEAD - head_.size()));
        while (!text.empty()) {
            std::size_t taken = std::min(text.size(), PIECE - pending_.size());
            pending_.append(text.substr(0, taken));
            text.remove_prefix(taken);
            if (pending_.size() == PIECE && !feed()) return false;
        }
        return true;
    }

    // What the scan found once the inflation ended, whole or stopped by read().
    [[nodiscard]] SqlFindings findings() {
        if (!scanner_.done() && !pending_.empty()) feed();
        if (!scanner_.done()) scanner_.finish();
        return scanner_.findings();
    }
    [[nodiscard]] DumpEnding& ending() { return ending_; }
    // The file's first bytes, enough to tell mariadb-dump's sandbox line.
    [[nodiscard]] std::string_view head() const { return head_; }

  private:
    static constexpr std::size_t PIECE = SqlScanner::FILE_PIECE;
    static constexpr std::size_t HEAD = 64;

    bool feed() {
        scanner_.feed(pending_);
        ending_.feed(pending_);
        pending_.clear();
        return !scanner_.done();
    }

    SqlScanner scanner_;
    DumpEnding ending_;
    std::string pending_;
    std::string head_;
};

// Reads the first `count` bytes of the source, which stands at its first byte, so the load
// starts after them.
std::expected<void, std::string> skip_bytes(platform::FileHandle& source, std::size_t count) {
    std::array<unsigned char, 64> skipped{};
    for (std::size_t done = 0; done < count;) {
        auto read = source.read(std::span(skipped).first(std::min(count - done, skipped.size())));
        if (!read) return std::unexpected(platform::system_error_text(read.error()));
        if (*read == 0) break;
        done += *read;
    }
    return {};
}

// Puts the source after its first line where that is mariadb-dump's sandbox line, which the
// load's own switches stand for and some clients refuse (sandbox_line_length); else at its first
// byte, where check_source left it.
std::expected<void, std::string> skip_sandbox_line(platform::FileHandle& source) {
    std::array<unsigned char, 64> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        auto read = source.read(std::span(head).subspan(got));
        if (!read) return std::unexpected(platform::system_error_text(read.error()));
        if (*read == 0) break;
        got += *read;
    }
    std::size_t skipped =
        sandbox_line_length(std::string_view(reinterpret_cast<const char*>(head.data()), got));
    auto rewound = source.rewind();
    if (!rewound) return std::unexpected(platform::system_error_text(rewound.error()));
    return skip_bytes(source, skipped);
}

std::expected<std::string, std::string> sql_restore(const ConnectionValues& connection,
                                                    const std::string& database,
                                                    const std::string& backup_path, LoadScope scope,
                                                    const platform::Confinement* confinement) {
    // The one open file that is loaded, holding the very bytes the scan read, so no other bytes
    // can reach the client.
    std::unique_ptr<InflatedCopy> inflated;
    std::unique_ptr<InflatedScan> scan;  // a compressed dump's, made as it was inflated
    std::optional<platform::FileHandle> opened;
    platform::FileHandle* source = nullptr;
    std::string open_failure;
    if (backup_kind(backup_path) == BackupKind::compressed_dump) {
        auto backup = platform::FileHandle::open_for_reading(backup_path);
        if (!backup) return std::unexpected(platform::system_error_text(backup.error()));
        if (!backup->is_regular())
            return std::unexpected(fmt::format(fmt::runtime(NOT_A_REGULAR_FILE_TEXT), backup_path));
        // A copy begun again elsewhere is scanned again from its first byte.
        auto copy = inflate_backup(*backup, backup_path, [&scan]() -> InflatedSink {
            scan = std::make_unique<InflatedScan>();
            return [reader = scan.get()](
                       std::span<const unsigned char> bytes) -> std::expected<bool, std::string> {
                return reader->read(bytes);
            };
        });
        if (!copy) return std::unexpected(copy.error());
        inflated = std::move(*copy);
        source = &inflated->file();
    } else {
        auto file = platform::FileHandle::open_for_reading(backup_path);
        if (file && !file->is_regular())
            return std::unexpected(fmt::format(fmt::runtime(NOT_A_REGULAR_FILE_TEXT), backup_path));
        if (file) {
            opened.emplace(std::move(*file));
            source = &*opened;
        } else {
            open_failure = fmt::format("Failed to open backup file: {}",
                                       platform::system_error_text(file.error()));
        }
    }
    ClientSwitch client = ClientSwitch::none;
    // The file's own databases, for a restore into them.
    std::string restored = database;
    if (source != nullptr) {
        auto checked = scan ? judge(scan->findings(), scan->ending(), scope, database)
                            : check_source(*source, scope, database);
        if (!checked) return std::unexpected(checked.error());
        auto placed = scan ? skip_bytes(*source, sandbox_line_length(scan->head()))
                           : skip_sandbox_line(*source);
        if (!placed)
            return std::unexpected(fmt::format("Failed to read backup file: {}", placed.error()));
        client = checked->client;
        if (database.empty()) {
            if (checked->databases.empty())
                return std::unexpected(std::string(NO_OWN_DATABASES_TEXT));
            for (const auto& name : checked->databases)
                restored += (restored.empty() ? "" : ", ") + name;
        }
    }

    if (!database.empty()) {
        auto ensured = run_mysql("mysql", connection, {"-e", ensure_statement(database)}, nullptr,
                                 platform::STDOUT_LIMIT, nullptr, confinement);
        // A client that cannot start is reported by the load run below.
        if (ensured && ensured->exit_code != 0) {
            return std::unexpected(fmt::format("Failed to ensure database exists: {}",
                                               mysql_failure_text("mysql", connection, *ensured)));
        }
    }
    if (source == nullptr) return std::unexpected(open_failure);

    // The client runs no command of its own: --binary-mode leaves it \C and DELIMITER alone (and
    // passes NUL and CR as they are, as the scan reads them), the switch turns off the rest where
    // the client has one, and no LOAD DATA LOCAL reads a file of the user's. Then the reading the
    // scan starts from: its character set (else the client's default, which follows the system's
    // locale or an option file) and the usual reading of quotes (else the server's own sql_mode,
    // set again on a reconnection). After "--" the name is never read as an option, whatever it
    // looks like. Without a name the file selects its databases itself.
    std::vector<std::string> load_args{"--binary-mode", "--local-infile=0"};
    for (auto& argument : switch_arguments(client)) load_args.push_back(std::move(argument));
    load_args.insert(load_args.end(), {"--default-character-set=utf8mb4",
                                       "--init-command=" + std::string(USUAL_READING)});
    if (!database.empty()) load_args.insert(load_args.end(), {"--", database});
    // What the file's statements print is nobody's to read; kept, a few bytes of SELECT could
    // fill the memory.
    auto loaded = run_mysql("mysql", connection, load_args, source, platform::DISCARD_OUTPUT,
                            nullptr, confinement);
    inflated.reset();
    if (!loaded) return std::unexpected(loaded.error());
    if (loaded->exit_code != 0)
        return std::unexpected(mysql_failure_text("mysql", connection, *loaded));
    return fmt::format("Restore of {} completed successfully.", restored);
}

}  // namespace

BackupKind backup_kind(const std::string& backup_path) {
    if (platform::is_folder(backup_path)) return BackupKind::raw_folder;
    if (backup_path.ends_with(".gz")) return BackupKind::compressed_dump;
    return BackupKind::sql_dump;
}

std::string ensure_statement(const std::string& database) {
    return fmt::format("CREATE DATABASE IF NOT EXISTS {};", quoted_identifier(database));
}

std::expected<std::string, std::string> restore_database(
    const ConnectionValues& connection, const std::string& database, const std::string& backup_path,
    const std::string& data_path, LoadScope scope, const platform::Confinement* confinement) {
    if (backup_kind(backup_path) == BackupKind::raw_folder)
        return raw_restore(connection, database, backup_path, data_path);
    return sql_restore(connection, database, backup_path, scope, confinement);
}

}  // namespace tarnwick::services
