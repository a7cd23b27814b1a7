#include "services/database/raw_restore.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "services/database/listing.h"
#include "services/database/raw_copy.h"
#include "services/database/tool_failure.h"
#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

namespace {

// The extensions of the files MariaDB and MySQL keep a table in: definition, InnoDB, MyISAM,
// Aria, CSV, Archive, partitioning and InnoDB's link to a tablespace elsewhere.
const std::set<std::string, std::less<>> TABLE_EXTENSIONS{
    ".frm", ".ibd", ".MYD", ".MYI", ".MAD", ".MAI", ".CSV", ".CSM", ".ARZ", ".par", ".isl"};

std::string hex_literal(std::string_view bytes) {
    std::string text = "X'";
    for (unsigned char c : bytes) text += fmt::format("{:02x}", c);
    return text + "'";
}

// A name that the server's file-name encoding can read: letters, digits and "_" as they are,
// anything else as "@" and four hex digits or "@" and two characters of its short form.
bool encoded_name(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c) || c == '_') continue;
        if (c != '@') return false;
        auto hex4 = name.substr(i + 1, 4);
        if (hex4.size() == 4 && std::all_of(hex4.begin(), hex4.end(), [](char h) {
                return std::isxdigit(static_cast<unsigned char>(h));
            })) {
            i += 4;
            continue;
        }
        auto short_form = name.substr(i + 1, 2);
        if (short_form.size() == 2 &&
            std::all_of(short_form.begin(), short_form.end(), [](char s) { return s >= 0x30; })) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// The SQL text of a folder or file name as the server reads it.
std::string name_expression(std::string_view name) {
    if (encoded_name(name))
        return fmt::format("CONVERT(_filename {} USING utf8mb4)", hex_literal(name));
    return fmt::format("CONVERT({} USING utf8mb4)", hex_literal(name));
}

std::string quoted_identifier_expression(std::string_view name) {
    return fmt::format("CONCAT('`', REPLACE({}, '`', '``'), '`')", name_expression(name));
}

// Statements of our own for the client's standard input, in a 0600 file of the user's temporary
// folder that is gone when this goes away.
class StatementFile {
  public:
    static std::expected<StatementFile, std::string> create(const std::string& sql) {
        auto dir = platform::user_temp_dir();
        if (!dir) return std::unexpected(dir.error());
        std::filesystem::path name = *dir / "tarnwick-check-XXXXXX";
        auto handle = platform::FileHandle::create_unique(name, 0600);
        if (!handle) return std::unexpected(platform::system_error_text(handle.error()));
        StatementFile file(std::move(name), std::move(*handle));
        auto written = file.handle_.write_all(
            std::span(reinterpret_cast<const unsigned char*>(sql.data()), sql.size()));
        if (!written) return std::unexpected(platform::system_error_text(written.error()));
        auto rewound = file.handle_.rewind();
        if (!rewound) return std::unexpected(platform::system_error_text(rewound.error()));
        return file;
    }
    StatementFile(StatementFile&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::move(other.handle_)) {
        other.path_.clear();
    }
    StatementFile& operator=(StatementFile&&) = delete;
    StatementFile(const StatementFile&) = delete;
    StatementFile& operator=(const StatementFile&) = delete;
    ~StatementFile() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
    }
    [[nodiscard]] const platform::FileHandle& handle() const { return handle_; }

  private:
    StatementFile(std::filesystem::path path, platform::FileHandle handle)
        : path_(std::move(path)), handle_(std::move(handle)) {}
    std::filesystem::path path_;
    platform::FileHandle handle_;
};

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A failure that the client reports itself (codes from 2000): it never reached a server. The
// client may write other lines first (a newer one warns about its own name).
bool unreachable(const ToolOutput& output) {
    for (auto line : lines_of(output.stderr_bytes)) {
        if (line.size() > 10 && line.starts_with("ERROR 2") &&
            std::isdigit(static_cast<unsigned char>(line[7])) &&
            std::isdigit(static_cast<unsigned char>(line[8])) &&
            std::isdigit(static_cast<unsigned char>(line[9])) && line[10] == ' ')
            return true;
    }
    return false;
}

// The server's answer to `sql`, or nothing when no server answers; a server that answers with an
// error gives its text. Long statements go through a private file on standard input, since an
// argument list is bounded (32 K characters on Windows).
std::expected<std::optional<std::string>, std::string> ask_server(
    const ConnectionValues& connection, const std::string& sql) {
    std::vector<std::string> args{"--batch", "--skip-column-names",
                                  "--default-character-set=utf8mb4"};
    std::optional<StatementFile> file;
    if (sql.size() > 4096) {
        auto made = StatementFile::create(sql);
        if (!made) return std::unexpected(made.error());
        file.emplace(std::move(*made));
    } else {
        args.insert(args.end(), {"-e", sql});
    }
    auto output = run_mysql("mysql", connection, args, file ? &file->handle() : nullptr);
    // A client that cannot start cannot tell either.
    if (!output || unreachable(*output)) return std::optional<std::string>();
    if (output->exit_code != 0)
        return std::unexpected(mysql_failure_text("mysql", connection, *output));
    return std::optional<std::string>(text::decode_output(output->stdout_bytes));
}

// The tables of `database` that the server cannot open, by name; nothing when no server answers.
std::expected<std::optional<std::vector<std::string>>, std::string> unusable_tables(
    const ConnectionValues& connection, const std::string& database,
    const std::vector<std::string>& tables) {
    std::vector<std::string> unusable;
    std::vector<std::string> listed;
    for (const auto& table : tables) {
        // A name the server never writes is no table it can find.
        if (encoded_name(table)) {
            listed.push_back(fmt::format("CONCAT({}, '.', {})",
                                         quoted_identifier_expression(database),
                                         quoted_identifier_expression(table)));
        } else {
            unusable.push_back(table);
        }
    }
    std::optional<std::string> answer;
    if (!listed.empty()) {
        std::string joined;
        for (const auto& item : listed) joined += (joined.empty() ? "" : ", ") + item;
        // One statement whose rows tell each table's outcome; a table that cannot be opened is an
        // error row of its own, not a failed run. The first line is the database as the server
        // names it, to take the table names out of the rows.
        auto checked =
            ask_server(connection,
                       fmt::format("SELECT {0}; PREPARE tarnwick_check FROM CONCAT('CHECK TABLE ', "
                                   "CONCAT_WS(', ', {1}), ' FAST'); EXECUTE tarnwick_check;",
                                   name_expression(database), joined));
        if (!checked) return std::unexpected(checked.error());
        if (!*checked) return std::optional<std::vector<std::string>>();
        answer = std::move(*checked);
    } else {
        // Nothing to open, but only a server that answers can say so.
        auto alive = ask_server(connection, "SELECT 1");
        if (!alive) return std::unexpected(alive.error());
        if (!*alive) return std::optional<std::vector<std::string>>();
    }
    if (answer) {
        auto lines = lines_of(*answer);
        std::string prefix = lines.empty() ? "" : unescape_batch_field(lines.front()) + ".";
        for (std::size_t i = 1; i < lines.size(); ++i) {
            auto fields = text::split(lines[i], '\t');
            if (fields.size() < 3) continue;
            if (text::ascii_lower(fields[2]) != "error") continue;
            std::string name = unescape_batch_field(fields[0]);
            if (name.starts_with(prefix)) name.erase(0, prefix.size());
            if (std::find(unusable.begin(), unusable.end(), name) == unusable.end())
                unusable.push_back(std::move(name));
        }
    }
    return std::optional<std::vector<std::string>>(std::move(unusable));
}

namespace fs = std::filesystem;

// The engines whose tables a raw copy brings back: each keeps a table whole in the database's
// folder, or holds no data of its own.
constexpr const char* RESTORABLE_ENGINES =
    "'MyISAM', 'Aria', 'CSV', 'ARCHIVE', 'MEMORY', 'BLACKHOLE', 'MRG_MyISAM'";

// The tables whose files `accepts` (by extension) stand in the folder, each once, sorted. "#"
// never stands in a name the server encodes: it marks partitions ("t#P#p0") and the server's own
// temporary tables ("#sql-...").
template <typename Accepts>
std::vector<std::string> tables_of_files(const std::string& folder, const Accepts& accepts) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code kind_error;
        if (!entry.is_regular_file(kind_error)) continue;
        std::string file = entry.path().filename().string();
        auto dot = file.rfind('.');
        if (dot == std::string::npos || !accepts(std::string_view(file).substr(dot))) continue;
        std::string name = file.substr(0, std::min(dot, file.find('#')));
        if (name.empty()) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// InnoDB's own files in the folder, by table: what a stopped server leaves to tell its tables.
std::vector<std::string> innodb_table_files(const std::string& folder) {
    auto names =
        tables_of_files(folder, [](std::string_view extension) { return extension == ".ibd"; });
    for (auto& name : names) name += " (InnoDB)";
    return names;
}

// What a raw restore changes in the database's folder, so that a failure can take it back: the
// entries that were there before, and the files the copy would overwrite, moved aside into a
// private folder inside it until the restore has succeeded. The server takes no subfolder of a
// database's folder for a table.
class FolderUndo {
  public:
    static std::expected<FolderUndo, std::string> prepare(const fs::path& target,
                                                          const fs::path& source) {
        FolderUndo undo;
        undo.target_ = target;
        std::error_code error;
        auto kind = fs::symlink_status(target, error).type();
        if (kind == fs::file_type::not_found) return undo;
        undo.existed_ = true;
        // Anything but a folder of its own is refused by the copy; there is nothing to take back.
        if (kind != fs::file_type::directory) return undo;
        undo.recorded_ = true;
        for (fs::recursive_directory_iterator it(target, error), end; !error && it != end;
             it.increment(error))
            undo.before_.insert(it->path().lexically_relative(target));
        std::vector<fs::path> overwritten;
        for (fs::recursive_directory_iterator it(source, error), end; !error && it != end;
             it.increment(error)) {
            fs::path relative = it->path().lexically_relative(source);
            std::error_code kind_error;
            if (undo.before_.contains(relative) &&
                fs::symlink_status(target / relative, kind_error).type() == fs::file_type::regular)
                overwritten.push_back(relative);
        }
        if (overwritten.empty()) return undo;
        auto aside = platform::create_unique_private_folder(target / "#tarnwick-restore-");
        if (!aside) return std::unexpected(aside.error());
        undo.aside_ = *aside;
        for (const auto& relative : overwritten) {
            fs::create_directories(undo.aside_ / relative.parent_path(), error);
            fs::rename(target / relative, undo.aside_ / relative, error);
            if (error) {
                undo.roll_back();
                return std::unexpected(platform::system_error_text(error.value()));
            }
            undo.moved_.push_back(relative);
        }
        return undo;
    }

    // Removes what the copy added and puts back what it overwrote; as far as the system lets it.
    void roll_back() {
        std::error_code error;
        if (!existed_) {
            fs::remove_all(target_, error);
            return;
        }
        if (!recorded_) return;
        std::vector<fs::path> added;
        for (fs::recursive_directory_iterator it(target_, error), end; !error && it != end;
             it.increment(error)) {
            if (!aside_.empty() && it->path() == aside_) {
                it.disable_recursion_pending();
                continue;
            }
            if (before_.contains(it->path().lexically_relative(target_))) continue;
            added.push_back(it->path());
            it.disable_recursion_pending();
        }
        for (const auto& path : added) fs::remove_all(path, error);
        for (const auto& relative : moved_)
            fs::rename(aside_ / relative, target_ / relative, error);
        commit();
    }

    // The restore stands: what was overwritten goes.
    void commit() {
        std::error_code error;
        if (!aside_.empty()) fs::remove_all(aside_, error);
        aside_.clear();
        moved_.clear();
    }

  private:
    fs::path target_;
    bool existed_ = false;
    bool recorded_ = false;
    std::set<fs::path> before_;  // relative to the target
    fs::path aside_;
    std::vector<fs::path> moved_;  // relative to the target and to aside_
};

}  // namespace

std::string raw_target_folder(const std::string& data_path, const std::string& database) {
    std::string separator = platform::path_separator();
    if (data_path.ends_with(separator) || data_path.ends_with('/')) return data_path + database;
    return data_path + separator + database;
}

std::expected<void, std::string> check_raw_database_name(const std::string& database) {
    bool bad = database.empty() || database == "." || database == ".." ||
               database.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos;
    if (bad)
        return std::unexpected(
            fmt::format("Invalid database name for a raw restore: {}", database));
    return {};
}

std::vector<std::string> raw_table_files(const std::string& folder) {
    return tables_of_files(
        folder, [](std::string_view extension) { return TABLE_EXTENSIONS.contains(extension); });
}

std::string raw_folder_database(const std::string& folder) {
    std::string name = folder;
    while (name.size() > 1 && (name.ends_with('/') || name.ends_with('\\'))) name.pop_back();
    return fs::path(name).filename().string();
}

std::expected<std::vector<std::string>, std::string> raw_unrestorable_tables(
    const ConnectionValues& connection, const std::string& folder) {
    const std::string database = raw_folder_database(folder);
    auto answer = ask_server(
        connection,
        fmt::format("SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                    "= {} AND ENGINE IS NOT NULL AND ENGINE NOT IN ({}) ORDER BY TABLE_NAME",
                    name_expression(database), RESTORABLE_ENGINES));
    if (!answer)
        return std::unexpected(fmt::format("Could not ask the server which engines {} uses: {}",
                                           database, answer.error()));
    if (!*answer) return innodb_table_files(folder);
    std::vector<std::string> tables;
    for (auto line : lines_of(**answer)) {
        auto fields = text::split(line, '\t');
        if (fields.size() != 2) continue;
        tables.push_back(fmt::format("{} ({})", unescape_batch_field(fields[0]),
                                     unescape_batch_field(fields[1])));
    }
    // A server that does not know the database (the folder is another server's) cannot tell.
    if (tables.empty()) return innodb_table_files(folder);
    return tables;
}

std::expected<std::string, std::string> raw_restore(const ConnectionValues& connection,
                                                    const std::string& database,
                                                    const std::string& backup_path,
                                                    const std::string& data_path) {
    if (data_path.empty()) return std::unexpected(std::string(DATA_PATH_NOT_CONFIGURED_TEXT));
    auto name_ok = check_raw_database_name(database);
    if (!name_ok) return std::unexpected(name_ok.error());

    // A running server keeps its own view of a database it holds: files copied under it are
    // either ignored or overwritten by it.
    auto held =
        ask_server(connection, fmt::format("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                                           "SCHEMA_NAME = {}",
                                           name_expression(database)));
    if (!held)
        return std::unexpected(fmt::format("Could not ask the server whether it holds {}: {}",
                                           database, held.error()));
    if (*held && !(*held)->starts_with("0"))
        return std::unexpected(fmt::format(fmt::runtime(RAW_TARGET_HELD_TEXT), database));

    auto tables = raw_table_files(backup_path);
    const std::string target = raw_target_folder(data_path, database);
    auto undo = FolderUndo::prepare(target, backup_path);
    if (!undo)
        return std::unexpected(
            fmt::format("Raw restore of {} could not set the folder's files aside: {}", database,
                        undo.error()));
    auto failed = [&](std::string text) -> std::expected<std::string, std::string> {
        undo->roll_back();
        return std::unexpected(std::move(text));
    };
    auto copied = run_copy(backup_path, target);
    if (!copied) return failed(copied.error());

    auto unusable = unusable_tables(connection, database, tables);
    if (!unusable)
        return failed(
            fmt::format("Raw restore of {} copied the files, but the server could not "
                        "check them: {}",
                        database, unusable.error()));
    if (*unusable && !(*unusable)->empty()) {
        std::string names;
        for (const auto& name : **unusable) names += (names.empty() ? "" : ", ") + name;
        return failed(fmt::format(fmt::runtime(RAW_TABLES_UNUSABLE_TEXT), database, names));
    }
    undo->commit();
    return fmt::format("Raw restore of {} completed successfully.", database);
}

}  // namespace tarnwick::services
