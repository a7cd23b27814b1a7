#include "services/leftovers.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "services/database/partial_file.h"
#include "services/scheduler/store.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;

bool is_option_file(const std::string& name) {
    return name.starts_with("tarnwick-client-") && name.ends_with(".cnf");
}

bool is_partial_backup(const std::string& name) {
    auto part = std::string(PART_SUFFIX);
    return name.ends_with(".sql" + part) || name.ends_with(".sql.gz" + part);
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

std::string stored_backup_folder(const fs::path& store_file) {
    std::error_code error;
    if (!fs::exists(store_file, error)) return {};
    auto store = Store::open("sqlite:" + store_file.string());
    if (!store) return {};
    std::string folder;
    (void)store->each_row("SELECT value FROM settings WHERE key = 'backup_path'",
                          [&folder](const StoreRow& row) -> std::expected<void, std::string> {
                              if (const auto* value = row.find("value"))
                                  if (const auto* text = std::get_if<std::string>(value))
                                      folder = *text;
                              return {};
                          });
    return folder;
}

}  // namespace

void remove_leftovers(const fs::path& store_file, const fs::path& temp_dir) {
    if (!temp_dir.empty()) remove_matching(temp_dir, is_option_file);
    auto backup_folder = stored_backup_folder(store_file);
    if (!backup_folder.empty()) remove_matching(backup_folder, is_partial_backup);
}

}  // namespace tarnwick::services
