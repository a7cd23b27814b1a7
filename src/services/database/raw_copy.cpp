#include "services/database/raw_copy.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process.h"
#include "services/database/raw_restore.h"
#include "services/database/tool_failure.h"

namespace tarnwick::services {

std::vector<std::string> copy_run_args(const std::string& source, const std::string& target) {
    return {source, target, "/E", "/MT:32", "/R:3", "/W:5"};
}

std::expected<void, std::string> run_copy(const std::string& source, const std::string& target) {
    auto output = platform::run_tool("robocopy", copy_run_args(source, target));
    if (!output)
        return std::unexpected(fmt::format("Failed to execute robocopy: {}", output.error()));
    // Bit 8 means files that could not be copied: an incomplete copy is no backup.
    if (output->exit_code >= 8) {
        return std::unexpected(fmt::format("Robocopy failed with code {}: {}", output->exit_code,
                                           tool_failure_text("robocopy", *output)));
    }
    return {};
}

std::expected<std::string, std::string> raw_backup_task(const ConnectionValues& connection,
                                                        const std::string& source_dir,
                                                        const std::string& dest_dir) {
    if (!platform::exists(source_dir)) {
        return std::unexpected(fmt::format("Source directory does not exist: {}", source_dir));
    }
    // A copy that cannot come back is no backup: the user hears it now, not at the restore.
    auto unrestorable = raw_unrestorable_tables(connection, source_dir);
    if (!unrestorable) return std::unexpected(unrestorable.error());
    if (!unrestorable->empty()) {
        std::string names;
        for (const auto& table : *unrestorable) names += (names.empty() ? "" : ", ") + table;
        return std::unexpected(fmt::format(fmt::runtime(RAW_BACKUP_UNRESTORABLE_TEXT),
                                           raw_folder_database(source_dir), names));
    }
    // The copy holds the database's files: a folder made for it is the user's alone, and one of
    // anyone else's (or a link) would let its owner read the copy or swap what it holds.
    if (auto made = platform::create_private_folders(dest_dir); !made)
        return std::unexpected(made.error());
    if (!platform::is_own_folder(dest_dir))
        return std::unexpected(fmt::format(fmt::runtime(RAW_DESTINATION_NOT_OWN_TEXT), dest_dir));
    auto copied = run_copy(source_dir, dest_dir);
    if (!copied) return std::unexpected(copied.error());
    return fmt::format("Raw backup of {} completed successfully.", source_dir);
}

}  // namespace tarnwick::services
