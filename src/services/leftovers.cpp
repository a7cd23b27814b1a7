#include "services/leftovers.h"

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/socket_path.h"
#include "services/database/data_template.h"
#include "services/database/inflated_copy.h"
#include "services/database/partial_file.h"
#include "services/database/private_server.h"
#include "services/database/restore.h"
#include "services/scheduler/store.h"
#include "store/sqlite.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;

bool is_option_file(const std::string& name) {
    return name.starts_with("tarnwick-client-") && name.ends_with(".cnf");
}

// A dump or compression cut short: the partial name of a backup file, which only this program
// gives. A user's own "shop.sql.part" (a download, say) is not one.
bool is_partial_backup(const std::string& name) {
    auto final_name = final_name_of_partial(name);
    return final_name && (final_name->ends_with(".sql") || final_name->ends_with(".sql.gz"));
}

template <typename Matches>
void remove_matching(const fs::path& folder, Matches matches) {
    std::error_code error;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (matches(it->path().filename().string())) found.push_back(it->path());
    }
    for (const auto& path : found) {
        if (platform::is_own_regular_file(path)) platform::remove_file_quietly(path);
    }
}

// Every text of `column` in the rows `query` answers.
std::vector<std::string> stored_texts(Store& store, const std::string& query,
                                      const std::string& column) {
    std::vector<std::string> texts;
    (void)store.each_row(query, [&](const StoreRow& row) -> std::expected<void, std::string> {
        if (const auto* value = row.find(column))
            if (const auto* text = std::get_if<std::string>(value)) texts.push_back(*text);
        return {};
    });
    return texts;
}

// The inflated copies a restore or verification leaves beside a compressed backup, for every one
// the history records, each folder listed once.
void remove_inflated_copies(const std::vector<std::string>& backups) {
    std::map<fs::path, std::vector<std::string>> by_folder;
    for (const auto& backup : backups) {
        if (backup_kind(backup) == BackupKind::compressed_dump)
            by_folder[fs::path(backup).parent_path()].push_back(backup);
    }
    for (const auto& [folder, in_folder] : by_folder) {
        remove_matching(folder, [&in_folder](const std::string& name) {
            return std::ranges::any_of(in_folder, [&name](const std::string& backup) {
                return is_inflated_copy_name(backup, name);
            });
        });
    }
}

// Folders a killed run left, of the exact names only this program gives and of the current user,
// whatever they hold: the private servers' folders in the temporary folder (data folder and all,
// hundreds of megabytes; their servers ended with that run), and the templates being made or
// discarded in the cache folder (the templates themselves stay: each is made once for its server
// program). A link of such a name is not followed; inside, links are removed, never followed.
template <typename Matches>
void remove_own_folders(const fs::path& parent, Matches matches) {
    std::vector<fs::path> found;
    for (const auto& name : platform::folder_names(parent)) {
        if (matches(name.string())) found.push_back(parent / name);
    }
    for (const auto& folder : found) {
        if (!platform::is_own_folder(folder)) continue;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace

void remove_leftovers(const fs::path& store_file, const fs::path& temp_dir,
                      const fs::path& cache_dir) {
    if (!cache_dir.empty()) remove_own_folders(cache_dir, is_half_made_template_name);
    if (!temp_dir.empty()) {
        remove_matching(temp_dir, [](const std::string& name) {
            return is_option_file(name) || is_temporary_copy_name(name);
        });
        remove_own_folders(temp_dir, is_private_server_folder_name);
        platform::remove_dangling_short_links();
    }
    std::error_code error;
    if (!fs::exists(store_file, error)) return;
    auto store = Store::open(store::connection_text(store_file.string()));
    if (!store) return;
    auto folders =
        stored_texts(*store, "SELECT value FROM settings WHERE key = 'backup_path'", "value");
    if (!folders.empty() && !folders.front().empty())
        remove_matching(folders.front(), is_partial_backup);
    remove_inflated_copies(
        stored_texts(*store, "SELECT DISTINCT file_path FROM backups", "file_path"));
}

}  // namespace tarnwick::services
