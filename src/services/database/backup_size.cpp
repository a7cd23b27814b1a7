/*
 * Measures the bytes a backup takes on disk. fs::status follows a link given as the path itself.
 * Anything that is not a folder yields its file_size. A folder is walked recursively, summing its
 * regular files, and any error code becomes the system's text instead of an exception.
 */
#include "services/database/backup_size.h"

#include <filesystem>
#include <system_error>

#include "platform/system_error.h"

namespace tarnwick::services {

std::expected<std::uint64_t, std::string> backup_size(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    auto status = fs::status(path, error);
    if (error) return std::unexpected(platform::system_error_text(error.value()));
    if (!fs::is_directory(status)) {
        auto size = fs::file_size(path, error);
        if (error) return std::unexpected(platform::system_error_text(error.value()));
        return size;
    }
    std::uint64_t total = 0;
    // Without follow_directory_symlink, a link to a folder is not entered.
    fs::recursive_directory_iterator it(path, fs::directory_options::none, error);
    // increment(error) is used instead of ++ so that a subfolder that cannot be opened ends the
    // walk with an error rather than throwing. One error anywhere fails the whole size instead of
    // giving a partial total.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // symlink_status looks at the entry itself, so a link inside the folder fails
        // is_regular_file and is skipped rather than counted.
        auto kind = it->symlink_status(error);
        if (error) break;
        if (!fs::is_regular_file(kind)) continue;
        total += it->file_size(error);
        if (error) break;
    }
    if (error) return std::unexpected(platform::system_error_text(error.value()));
    return total;
}

}  // namespace tarnwick::services
