/*
 * Turns a process id typed on a command line into a pid, and tells a process from a thread.
 * read_process_id has three outcomes: nullopt for anything but decimal digits, a ProcessIdText
 * with no pid for digits above 2147483647, and a pid otherwise. is_process compares the id with
 * the Tgid line of its /proc status file.
 */
#include "process_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace tarnwick::wincompat {

std::optional<ProcessIdText> read_process_id(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars fails with result_out_of_range past 64 bits, so "99999999999999999999" also lands
    // here. Leading zeros parse, so "0123" gives 123.
    if (error != std::errc{} || end != text.data() + text.size() || value > 2147483647u)
        return ProcessIdText{};
    return ProcessIdText{static_cast<std::uint32_t>(value)};
}

bool is_process(std::uint32_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return false;
    std::string_view status(buffer, static_cast<std::size_t>(got));
    auto at = status.find("\nTgid:");
    if (at == std::string_view::npos) return false;
    auto rest = status.substr(at + 6);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::uint32_t tgid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), tgid);
    // For a thread's id, the status file gives the owning process's id as Tgid, so the two differ
    // and the result is false.
    return error == std::errc{} && tgid == pid;
}

}  // namespace tarnwick::wincompat
