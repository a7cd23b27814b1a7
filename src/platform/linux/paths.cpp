#include "platform/paths.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

std::expected<std::filesystem::path, std::string> user_temp_dir() {
    auto runtime_dir = env_or_empty("XDG_RUNTIME_DIR");
    if (!runtime_dir.empty() && runtime_dir.front() == '/')
        return std::filesystem::path(runtime_dir);

    std::filesystem::path dir = fmt::format("/tmp/tarnwick-{}", getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(last_system_error_text());
    struct stat info {};
    // lstat: a link planted by someone else must not redirect our private files.
    if (lstat(dir.c_str(), &info) != 0) return std::unexpected(last_system_error_text());
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(fmt::format(
            "The temporary folder {} is not a private folder of this user", dir.string()));
    }
    return dir;
}

std::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier) {
    auto data_home = env_or_empty("XDG_DATA_HOME");
    if (is_absolute(data_home)) return std::filesystem::path(data_home) / identifier;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".local" / "share" / identifier;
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
