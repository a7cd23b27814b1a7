#include "platform/paths.h"

#include <dirent.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/system_error.h"

namespace tarnwick::platform {

namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// $HOME when it is absolute, else the passwd entry's folder when that is: a relative value would
// put the user's files wherever the program happens to be started.
std::expected<std::filesystem::path, std::string> home_dir() {
    auto home = env_or_empty("HOME");
    if (is_absolute(home)) return std::filesystem::path(home);
    errno = 0;
    const passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && is_absolute(entry->pw_dir))
        return std::filesystem::path(entry->pw_dir);
    auto why = home.empty() ? std::string("HOME is not set")
                            : fmt::format("HOME ({}) is not absolute", home);
    if (entry == nullptr) {
        auto lookup = errno != 0 ? last_system_error_text() : std::string("no such user");
        return std::unexpected(
            fmt::format("{} and the user {} has no passwd entry ({})", why, getuid(), lookup));
    }
    return std::unexpected(
        fmt::format("{} and the passwd entry of user {} names no absolute folder", why, getuid()));
}

// A folder of this user alone: a folder itself (not a link), owned by the user, open to nobody
// else.
bool is_private_folder(const std::filesystem::path& dir) {
    struct stat info {};
    // lstat: a link planted by someone else must not redirect our private files.
    return lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

// When another user holds /tmp/tarnwick-<uid>: a folder /tmp/tarnwick-<uid>-XXXXXX of this user,
// the one an earlier process made when there is one (so later launches meet the first one's
// instance socket), else a new one. Only this user (or root) can own such a folder, so a name
// planted by someone else is passed over.
std::expected<std::filesystem::path, std::string> fallback_dir(const std::string& fixed) {
    static std::mutex mutex;
    static std::filesystem::path chosen;
    std::lock_guard lock(mutex);
    if (!chosen.empty() && is_private_folder(chosen)) return chosen;
    const std::string prefix = std::filesystem::path(fixed).filename().string() + "-";
    std::vector<std::filesystem::path> earlier;
    if (DIR* tmp = opendir("/tmp")) {
        while (const dirent* entry = readdir(tmp)) {
            std::string_view name = entry->d_name;
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
                earlier.emplace_back(std::filesystem::path("/tmp") / name);
        }
        closedir(tmp);
    }
    std::sort(earlier.begin(), earlier.end());
    for (const auto& dir : earlier) {
        if (is_private_folder(dir)) return chosen = dir;
    }
    std::string made = fixed + "-XXXXXX";
    if (mkdtemp(made.data()) == nullptr) return std::unexpected(last_system_error_text());
    return chosen = made;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_temp_dir() {
    auto runtime_dir = env_or_empty("XDG_RUNTIME_DIR");
    if (!runtime_dir.empty() && runtime_dir.front() == '/')
        return std::filesystem::path(runtime_dir);

    std::string fixed = fmt::format("/tmp/tarnwick-{}", getuid());
    if (mkdir(fixed.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(last_system_error_text());
    if (is_private_folder(fixed)) return std::filesystem::path(fixed);
    // /tmp is everyone's: another user may have taken the name first.
    return fallback_dir(fixed);
}

std::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier) {
    auto data_home = env_or_empty("XDG_DATA_HOME");
    if (is_absolute(data_home)) return std::filesystem::path(data_home) / identifier;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".local" / "share" / identifier;
}

std::expected<std::filesystem::path, std::string> app_cache_dir(const std::string& identifier) {
    auto cache_home = env_or_empty("XDG_CACHE_HOME");
    if (is_absolute(cache_home)) return std::filesystem::path(cache_home) / identifier;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".cache" / identifier;
}

std::filesystem::path user_config_dir() {
    auto config_home = env_or_empty("XDG_CONFIG_HOME");
    if (is_absolute(config_home)) return config_home;
    return home_dir().value_or("/") / ".config";
}

const char* path_separator() { return "/"; }

}  // namespace tarnwick::platform

namespace tarnwick::platform {

void put_tool_folder_first_on_path() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    auto tools = exe.parent_path().parent_path() / "libexec" / "tarnwick";
    const char* old = std::getenv("PATH");
    std::string value = tools.string();
    if (old && *old) value += std::string(":") + old;
    ::setenv("PATH", value.c_str(), 1);
}

}  // namespace tarnwick::platform
