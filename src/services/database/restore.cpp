#include "services/database/restore.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/paths.h"
#include "platform/system_error.h"
#include "services/database/gunzip.h"
#include "services/database/raw_copy.h"

namespace tarnwick::services {

namespace {

// The inflated SQL file of one restore: deleted when the restore ends, whichever way. Only a
// file this restore created is ever deleted.
class InflatedFile {
  public:
    InflatedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    InflatedFile(const InflatedFile&) = delete;
    InflatedFile& operator=(const InflatedFile&) = delete;
    ~InflatedFile() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::expected<void, std::string> close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return std::unexpected(platform::last_system_error_text());
        return {};
    }

  private:
    std::string path_;
    int fd_;
};

class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
};

// Creates the inflated file under the first free name; an existing file is never opened.
std::expected<std::unique_ptr<InflatedFile>, std::string> create_inflated_file(
    const std::string& backup_path) {
    std::string derived = inflated_file_path(backup_path);
    for (unsigned n = 1; n <= 10000; ++n) {
        std::string candidate = n == 1 ? derived : numbered_file_path(derived, n);
        // Private like the option files: the dump holds the database's data.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return std::make_unique<InflatedFile>(std::move(candidate), fd);
        if (errno != EEXIST) return std::unexpected(platform::last_system_error_text());
    }
    return std::unexpected(platform::system_error_text(EEXIST));
}

std::expected<std::string, std::string> raw_restore(const std::string& database,
                                                    const std::string& backup_path,
                                                    const std::string& data_path) {
    if (data_path.empty()) return std::unexpected(std::string(DATA_PATH_NOT_CONFIGURED_TEXT));
    auto name_ok = check_raw_database_name(database);
    if (!name_ok) return std::unexpected(name_ok.error());
    auto copied = run_copy(backup_path, raw_target_folder(data_path, database));
    if (!copied) return std::unexpected(copied.error());
    return fmt::format("Raw restore of {} completed successfully.", database);
}

std::expected<std::string, std::string> sql_restore(const ConnectionValues& connection,
                                                    const std::string& database,
                                                    const std::string& backup_path,
                                                    const SourceCheck& before_load) {
    std::unique_ptr<InflatedFile> inflated;
    std::string source = backup_path;
    if (backup_kind(backup_path) == BackupKind::compressed_dump) {
        OpenFile backup(::open(backup_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (backup.fd() < 0) return std::unexpected(platform::last_system_error_text());
        auto created = create_inflated_file(backup_path);
        if (!created) return std::unexpected(created.error());
        inflated = std::move(*created);
        auto decoded = gunzip_stream(backup.fd(), inflated->fd());
        if (!decoded) return std::unexpected(decoded.error());
        auto closed = inflated->close();
        if (!closed) return std::unexpected(closed.error());
        source = inflated->path();
    }

    {
        auto leading = mysql_connection_args(connection);
        if (!leading) return std::unexpected(leading.error());
        std::vector<std::string> args = std::move(leading->args);
        args.insert(args.end(), {"-e", ensure_statement(database)});
        auto ensured = run_tool("mysql", args);
        // A client that cannot start is reported by the load run below.
        if (ensured && ensured->exit_code != 0) {
            return std::unexpected(fmt::format("Failed to ensure database exists: {}",
                                               decode_output(ensured->stderr_bytes)));
        }
    }

    OpenFile sql(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (sql.fd() < 0) {
        return std::unexpected(
            fmt::format("Failed to open backup file: {}", platform::last_system_error_text()));
    }
    if (before_load) {
        auto checked = before_load(sql.fd());
        if (!checked) return std::unexpected(checked.error());
    }

    auto leading = mysql_connection_args(connection);
    if (!leading) return std::unexpected(leading.error());
    std::vector<std::string> args = std::move(leading->args);
    // After "--" the name is never read as an option, whatever it looks like.
    args.insert(args.end(), {"--", database});
    auto loaded = run_tool("mysql", args, std::filesystem::path(source));
    leading->option_file.reset();
    inflated.reset();
    if (!loaded) return std::unexpected(loaded.error());
    if (loaded->exit_code != 0) return std::unexpected(decode_output(loaded->stderr_bytes));
    return fmt::format("Restore of {} completed successfully.", database);
}

}  // namespace

BackupKind backup_kind(const std::string& backup_path) {
    struct stat info {};
    if (::stat(backup_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return BackupKind::raw_folder;
    if (backup_path.ends_with(".gz")) return BackupKind::compressed_dump;
    return BackupKind::sql_dump;
}

std::string inflated_file_path(const std::string& backup_path) {
    std::string path = backup_path;
    while (path.ends_with(".gz")) path.resize(path.size() - 3);
    return path;
}

std::string numbered_file_path(const std::string& path, unsigned n) {
    std::filesystem::path file(path);
    std::string name = file.stem().string() + fmt::format(" ({})", n) + file.extension().string();
    return (file.parent_path() / name).string();
}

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

std::string ensure_statement(const std::string& database) {
    std::string quoted;
    for (char c : database) {
        quoted += c;
        if (c == '`') quoted += '`';
    }
    return fmt::format("CREATE DATABASE IF NOT EXISTS `{}`;", quoted);
}

std::expected<std::string, std::string> restore_database(const ConnectionValues& connection,
                                                         const std::string& database,
                                                         const std::string& backup_path,
                                                         const std::string& data_path,
                                                         const SourceCheck& before_load) {
    if (backup_kind(backup_path) == BackupKind::raw_folder)
        return raw_restore(database, backup_path, data_path);
    return sql_restore(connection, database, backup_path, before_load);
}

}  // namespace tarnwick::services
