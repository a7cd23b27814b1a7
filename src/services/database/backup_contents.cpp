/*
 * Tells which databases, and which account, settings or dynamic statements, a backup file would
 * touch, by scanning its SQL without running it. A plain file goes through scan_sql in one call. A
 * compressed dump is inflated piece by piece into an SqlScanner. Both paths end in contents_of,
 * which turns the findings into a BackupContents. to_json writes that result under fixed keys.
 */
#include "services/database/backup_contents.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/file_handle.h"
#include "platform/system_error.h"
#include "services/database/gunzip.h"
#include "services/database/restore.h"
#include "services/database/sql_scan.h"

namespace tarnwick::services {

namespace {

// Takes the findings by value, so its lists and statements are moved into the result rather than
// copied.
std::expected<BackupContents, std::string> contents_of(SqlFindings found) {
    // A list cut at its bound would show less than the file writes.
    if (found.too_many_databases)
        return std::unexpected(fmt::format(fmt::runtime(TOO_MANY_DATABASES_TEXT),
                                           SqlFindings::MAX_DATABASES, "listed"));
    return BackupContents{std::move(found.databases), std::move(found.qualified_databases),
                          std::move(found.account_statement), std::move(found.settings_statement),
                          std::move(found.dynamic_statement)};
}

}  // namespace

// ordered_json keeps the keys in the order written here.
void to_json(nlohmann::ordered_json& json, const BackupContents& contents) {
    json = {{"databases", contents.databases},
            {"qualified_databases", contents.qualified_databases},
            {"account_statement", contents.account_statement},
            {"settings_statement", contents.settings_statement},
            {"dynamic_statement", contents.dynamic_statement}};
}

std::expected<BackupContents, std::string> list_backup_databases(const std::string& file_path) {
    auto file = platform::FileHandle::open_for_reading(file_path);
    if (!file)
        return std::unexpected(fmt::format("Failed to open backup file: {}",
                                           platform::system_error_text(file.error())));
    // A device or a pipe could be read for ever.
    if (!file->is_regular())
        return std::unexpected(fmt::format(fmt::runtime(NOT_A_REGULAR_FILE_TEXT), file_path));

    // Any file that backup_kind does not call a compressed dump is scanned as plain SQL.
    if (backup_kind(file_path) != BackupKind::compressed_dump) {
        auto found = scan_sql(*file);
        if (!found)
            return std::unexpected(fmt::format("Failed to read backup file: {}", found.error()));
        return contents_of(std::move(*found));
    }
    SqlScanner scanner;
    auto decoded = gunzip_into(
        *file,
        [&scanner](std::span<const unsigned char> bytes) -> std::expected<bool, std::string> {
            // Answering false once the scanner is done ends the inflation early, so the rest of a
            // large dump is never decoded.
            scanner.feed(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            return !scanner.done();
        });
    // A decode or read failure is passed on as gunzip_into's own text, without the "Failed to
    // read" prefix of the plain path.
    if (!decoded) return std::unexpected(decoded.error());
    // finish runs only when the inflated text ran out before the scanner ended by itself, so a
    // scanner that is already done is not finished a second time.
    if (!scanner.done()) scanner.finish();
    return contents_of(scanner.findings());
}

}  // namespace tarnwick::services
