/*
 * Keeps a program starting with the user's desktop session through a .desktop entry named after
 * the entry's app_id in the autostart folder under the user's config folder. entry_text builds the
 * entry's text, and exec_argument quotes and escapes the program path and each argument for the
 * Exec key. autostart_enable writes that text to a unique file beside the entry and renames it
 * over the entry, autostart_disable unlinks the entry, and autostart_is_enabled reads it back.
 * current_executable gives the running program's own path.
 */
#include "platform/autostart.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>

#include "platform/file_handle.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace tarnwick::platform {

namespace {

// One argument of an Exec key: quoted when it holds a reserved character (the path always is),
// with the quote's own escapes, then the key file's escape of backslashes and "%%" for a percent
// sign, which would otherwise start a field code.
std::expected<std::string, std::string> exec_argument(std::string_view arg, bool always_quote) {
    // Any of these characters makes the argument quoted; an empty argument is quoted too, so it
    // still counts as an argument.
    constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
    bool quote =
        always_quote || arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos;
    std::string quoted;
    if (quote) quoted.push_back('"');
    for (char c : arg) {
        // Control characters, newline and tab included, fail the whole entry: a newline would end
        // the Exec line inside the key file.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::unexpected(std::string("The program path holds a control character"));
        }
        // Inside the double quotes these four take a backslash, so the argument a"b becomes
        // "a\"b".
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
        quoted.push_back(c);
    }
    if (quote) quoted.push_back('"');
    // The second pass doubles every backslash, the quoting's own included, so "a\"b" is written as
    // "a\\"b"; an unquoted 50% is written as 50%%.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '%') {
            escaped += "%%";
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::expected<std::string, std::string> entry_text(const AutostartEntry& entry) {
    auto exec = exec_argument(entry.executable.string(), true);
    if (!exec) return exec;
    std::string line = *exec;
    for (const auto& arg : entry.args) {
        auto quoted = exec_argument(arg, false);
        if (!quoted) return quoted;
        line += " " + *quoted;
    }
    return fmt::format(
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        entry.name, line);
}

}  // namespace

std::filesystem::path autostart_entry_path(const AutostartEntry& entry) {
    return user_config_dir() / "autostart" / (entry.app_id + ".desktop");
}

std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry& entry) {
    auto path = autostart_entry_path(entry);
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(system_error_text(error.value()));
    }
    // A missing entry, or a folder or other non-regular file at its path, counts as not enabled.
    if (!std::filesystem::is_regular_file(status)) return false;
    // A session manager's way of switching an entry off without removing it.
    std::ifstream in(path);
    std::string line;
    // Only an exact Hidden=true line counts; a line with spaces or other casing does not.
    while (std::getline(in, line)) {
        if (line == "Hidden=true") return false;
    }
    return true;
}

std::expected<void, std::string> autostart_enable(const AutostartEntry& entry) {
    if (!entry.executable.is_absolute())
        return std::unexpected(std::string("The program path is not absolute"));
    auto text = entry_text(entry);
    if (!text) return std::unexpected(text.error());
    auto path = autostart_entry_path(entry);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(system_error_text(error.value()));

    // Written beside the entry and renamed over it: a reader never sees half an entry.
    std::filesystem::path temp = path;
    // create_unique makes the six X's unique and writes the real name back into temp, which the
    // rename and unlink below then use.
    temp += ".XXXXXX";
    auto file = FileHandle::create_unique(temp, 0644);
    if (!file) return std::unexpected(system_error_text(file.error()));
    std::span bytes(reinterpret_cast<const unsigned char*>(text->data()), text->size());
    auto written = file->write_all(bytes);
    // The data is synced before the rename, so the entry that appears under the real name already
    // has its whole content on the device.
    auto closed = written ? file->sync_and_close() : written;
    if (closed && ::rename(temp.c_str(), path.c_str()) == 0) return {};
    // When the rename failed, errno holds its reason; otherwise the write or sync error is
    // reported, and in both cases the file beside the entry is removed.
    int failure = closed ? errno : closed.error();
    ::unlink(temp.c_str());
    return std::unexpected(system_error_text(failure));
}

std::expected<void, std::string> autostart_disable(const AutostartEntry& entry) {
    auto path = autostart_entry_path(entry);
    // An entry that is already gone counts as disabled.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(last_system_error_text());
    return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code error;
    // The link names the running program's file, whatever path was used to start it.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(system_error_text(error.value()));
    return path;
}

}  // namespace tarnwick::platform
