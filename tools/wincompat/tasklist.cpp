// Linux stand-in for the Windows process list, for the one form Tarnwick runs:
//   tasklist /FI "PID eq n" /NH /FO CSV
// Prints one CSV line for process n, "{name}","{pid}","Console","1","{memory} K", with the name
// from /proc/<n>/comm and the resident memory in KiB with thousands commas, or Windows' line for
// no match. Lines end in CR LF, as on Windows.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "process_id.h"

namespace {

constexpr std::string_view FILTER_PREFIX = "PID eq ";

std::optional<std::string> read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// VmRSS in kB; kernel threads have none.
std::uint64_t resident_kib(std::string_view status) {
    auto at = status.find("\nVmRSS:");
    if (at == std::string_view::npos) return 0;
    auto rest = status.substr(at + 7);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::uint64_t value = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return value;
}

std::string with_thousands_commas(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

// A CSV field: quoted, quotes inside doubled.
std::string quoted(std::string_view value) {
    std::string text = "\"";
    for (char c : value) {
        if (c == '"') text.push_back('"');
        text.push_back(c);
    }
    text.push_back('"');
    return text;
}

int no_match() {
    std::fputs("INFO: No tasks are running which match the specified criteria.\r\n", stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<tarnwick::wincompat::ProcessIdText> id;
    if (argc == 6 && std::strcmp(argv[1], "/FI") == 0 && std::strcmp(argv[3], "/NH") == 0 &&
        std::strcmp(argv[4], "/FO") == 0 && std::strcmp(argv[5], "CSV") == 0) {
        std::string_view filter = argv[2];
        if (filter.starts_with(FILTER_PREFIX))
            id = tarnwick::wincompat::read_process_id(filter.substr(FILTER_PREFIX.size()));
    }
    if (!id) {
        std::fputs(
            "ERROR: Invalid argument/option. Usage: tasklist /FI \"PID eq n\" /NH /FO CSV\r\n",
            stderr);
        return 1;
    }
    if (!id->pid || *id->pid == 0 || !tarnwick::wincompat::is_process(*id->pid)) return no_match();
    std::string dir = "/proc/" + std::to_string(*id->pid);
    auto comm = read_small_file(dir + "/comm");
    auto status = read_small_file(dir + "/status");
    if (!comm || !status) return no_match();  // gone meanwhile
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    std::string line = quoted(*comm) + "," + quoted(std::to_string(*id->pid)) +
                       ",\"Console\",\"1\"," +
                       quoted(with_thousands_commas(resident_kib(*status)) + " K") + "\r\n";
    std::fputs(line.c_str(), stdout);
    return 0;
}
