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

std::filesystem::path home_dir() {
    auto home = env_or_empty("HOME");
    if (!home.empty()) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_temp_dir() {
    auto runtime_dir = env_or_empty("XDG_RUNTIME_DIR");
    if (!runtime_dir.empty() && runtime_dir.front() == '/') return std::filesystem::path(runtime_dir);

    std::filesystem::path dir = fmt::format("/tmp/tarnwick-{}", getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_system_error_text());
    struct stat info {};
    // lstat: a link planted by someone else must not redirect our private files.
    if (lstat(dir.c_str(), &info) != 0) return std::unexpected(last_system_error_text());
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(fmt::format("The temporary folder {} is not a private folder of this user",
                                           dir.string()));
    }
    return dir;
}

std::filesystem::path app_data_dir(const std::string& identifier) {
    auto data_home = env_or_empty("XDG_DATA_HOME");
    std::filesystem::path base = (!data_home.empty() && data_home.front() == '/')
                                     ? std::filesystem::path(data_home)
                                     : home_dir() / ".local" / "share";
    return base / identifier;
}

std::filesystem::path user_config_dir() {
    auto config_home = env_or_empty("XDG_CONFIG_HOME");
    if (!config_home.empty() && config_home.front() == '/') return config_home;
    return home_dir() / ".config";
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
