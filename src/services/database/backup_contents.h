#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnwick::services {

// What loading a backup file would write beyond its target, as the "mysql" client would meet it
// (docs/backup-contents.md).
struct BackupContents {
    // The databases the file creates or selects of its own, each once in the order they first
    // appear; empty for a dump of one database, which loads into whatever database it is given.
    std::vector<std::string> databases;
    // The other databases its statements write to through qualified names, or drop or alter.
    std::vector<std::string> qualified_databases;
    // The first statement that changes accounts, server settings, or whose targets cannot be
    // told, as the file writes its leading words; empty when there is none.
    std::string account_statement;
    std::string settings_statement;
    std::string dynamic_statement;
};

void to_json(nlohmann::ordered_json& json, const BackupContents& contents);

// Reads a backup file through without loading or writing anything: a ".gz" file is inflated as a
// stream straight into the scan. The error is the text for the user: a file that cannot be
// opened, is not a regular file, cannot be read or does not decode.
[[nodiscard]] std::expected<BackupContents, std::string> list_backup_databases(
    const std::string& file_path);

}  // namespace tarnwick::services
