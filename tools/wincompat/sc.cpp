// Linux stand-in for the Windows service control program, for the one query Tarnwick runs:
//   sc query type= service state= all
// Prints Windows' block (SERVICE_NAME, DISPLAY_NAME, TYPE, STATE) for every systemd service unit
// file (templates skipped) in the folders of $SYSTEMD_UNIT_PATH, or the standard folders, in name
// order ignoring ASCII case, whether systemd runs or not. A service reads RUNNING only when a
// running systemd says so. Lines end in CR LF, as on Windows.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// systemd's own search order for system units; the first folder that has a name wins.
const std::vector<std::string> STANDARD_FOLDERS{
    "/etc/systemd/system", "/run/systemd/system",     "/usr/local/lib/systemd/system",
    "/lib/systemd/system", "/usr/lib/systemd/system",
};

constexpr std::string_view SUFFIX = ".service";

// $SYSTEMD_UNIT_PATH as systemd reads it: colon-separated folders, an empty entry standing for
// the standard folders; unset or empty means the standard folders alone.
std::vector<std::string> unit_folders() {
    const char* value = std::getenv("SYSTEMD_UNIT_PATH");
    if (value == nullptr || *value == '\0') return STANDARD_FOLDERS;
    std::vector<std::string> folders;
    std::string_view rest = value;
    for (;;) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (entry.empty()) {
            folders.insert(folders.end(), STANDARD_FOLDERS.begin(), STANDARD_FOLDERS.end());
        } else {
            folders.emplace_back(entry);
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

struct Unit {
    std::string name;  // without ".service"
    std::string path;
};

// Names in NTFS's listing order: ASCII case ignored, ties by bytes.
bool listed_before(const Unit& a, const Unit& b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
        int x = lower(static_cast<unsigned char>(a.name[i]));
        int y = lower(static_cast<unsigned char>(b.name[i]));
        if (x != y) return x < y;
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
}

std::vector<Unit> find_units() {
    std::set<std::string> seen;
    std::vector<Unit> units;
    for (const auto& folder : unit_folders()) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        while (dirent* entry = ::readdir(dir)) {
            std::string_view file = entry->d_name;
            if (file.size() <= SUFFIX.size() || !file.ends_with(SUFFIX)) continue;
            std::string name(file.substr(0, file.size() - SUFFIX.size()));
            if (name.find('@') != std::string::npos) continue;  // templates and their instances
            if (!seen.insert(name).second) continue;            // an earlier folder has it
            std::string path = folder + "/" + std::string(file);
            char target[4096];
            ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
            if (length > 0) {
                std::string_view to(target, static_cast<std::size_t>(length));
                if (to == "/dev/null") continue;  // masked
                // An alias is a link to a unit of another name: that unit is listed once, by its
                // own name.
                auto slash = to.rfind('/');
                if (to.substr(slash == std::string_view::npos ? 0 : slash + 1) != file) continue;
            }
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            units.push_back({std::move(name), std::move(path)});
        }
        ::closedir(dir);
    }
    std::sort(units.begin(), units.end(), listed_before);
    return units;
}

// Description= of the [Unit] section, the name when there is none.
std::string display_name(const Unit& unit) {
    std::ifstream in(unit.path);
    std::string line;
    bool in_unit = false;
    std::string description;
    while (std::getline(in, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
            text.remove_suffix(1);
        if (text.starts_with("[")) {
            in_unit = text == "[Unit]";
            continue;
        }
        if (!in_unit || !text.starts_with("Description")) continue;
        text.remove_prefix(11);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (!text.starts_with("=")) continue;
        text.remove_prefix(1);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        description = text;  // the last assignment holds, as in systemd
    }
    return description.empty() ? unit.name : description;
}

// The services a running systemd reports as running, asked once; empty when systemd does not run
// (no /run/systemd/system, the mark systemd itself leaves at boot) or cannot be asked.
std::set<std::string> running_services() {
    std::set<std::string> running;
    struct stat info {};
    if (::stat("/run/systemd/system", &info) != 0 || !S_ISDIR(info.st_mode)) return running;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return running;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* args[] = {"systemctl", "list-units",  "--type=service", "--all",
                          "--plain",   "--no-legend", "--no-pager",     nullptr};
    pid_t child = 0;
    int failed =
        posix_spawnp(&child, "systemctl", &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    if (failed == 0) {
        char buffer[65536];
        for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(got));
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ::close(pipe_fds[0]);
    // "UNIT LOAD ACTIVE SUB DESCRIPTION…", one line per unit.
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::vector<std::string_view> fields;
        std::string_view line(output.data() + start, end - start);
        for (std::size_t at = 0; at < line.size() && fields.size() < 4;) {
            while (at < line.size() && line[at] == ' ') ++at;
            std::size_t from = at;
            while (at < line.size() && line[at] != ' ') ++at;
            if (at > from) fields.push_back(line.substr(from, at - from));
        }
        if (fields.size() == 4 && fields[0].ends_with(SUFFIX) && fields[3] == "running")
            running.emplace(fields[0].substr(0, fields[0].size() - SUFFIX.size()));
        start = end + 1;
    }
    return running;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[1], "query") != 0 || std::strcmp(argv[2], "type=") != 0 ||
        std::strcmp(argv[3], "service") != 0 || std::strcmp(argv[4], "state=") != 0 ||
        std::strcmp(argv[5], "all") != 0) {
        std::fputs("[SC] Usage: sc query type= service state= all\r\n", stderr);
        return 1;
    }
    auto running = running_services();
    std::string out;
    for (const auto& unit : find_units()) {
        bool is_running = running.contains(unit.name);
        out += "\r\nSERVICE_NAME: " + unit.name + "\r\n";
        out += "DISPLAY_NAME: " + display_name(unit) + "\r\n";
        out += "        TYPE               : 10  WIN32_OWN_PROCESS\r\n";
        out += is_running ? "        STATE              : 4  RUNNING\r\n"
                          : "        STATE              : 1  STOPPED\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
