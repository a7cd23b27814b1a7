/*
 * Finds which process listens on a TCP port by running netstat and tasklist and reading their text
 * output. query_port_status runs netstat, and find_listening_pid scans its table line by line for
 * a LISTENING row whose local address ends in the port. Only when a pid is found is tasklist asked
 * about that pid, and read_tasklist_name takes the image name from the first field of its CSV
 * answer. Any failure leaves the PortStatus fields at their defaults, which to_json writes as null
 * for the name and the pid.
 */
#include "services/diagnostics/port_status.h"

#include <charconv>
#include <vector>

#include "platform/process.h"
#include "text/decode.h"

namespace tarnwick::services {

void to_json(nlohmann::ordered_json& json, const PortStatus& status) {
    json = nlohmann::ordered_json{
        {"port", status.port},
        {"is_in_use", status.is_in_use},
        {"process_name", status.process_name ? nlohmann::ordered_json(*status.process_name)
                                             : nlohmann::ordered_json(nullptr)},
        {"pid", status.pid ? nlohmann::ordered_json(*status.pid) : nlohmann::ordered_json(nullptr)},
    };
}

namespace {

// '\n' is not a blank, because lines are split on it before they are split into fields.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_blank(line[at])) ++at;
        std::size_t start = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        // Runs of blanks give no empty fields, so the leading spaces of netstat's rows do not
        // shift the columns.
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

// An optional "+", at least one digit and nothing else, at most 4294967295.
std::optional<std::uint32_t> read_pid(std::string_view text) {
    // from_chars does not accept a leading '+', so it is taken off here; the loop then refuses a
    // sign or any other non-digit.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above 4294967295, such as "4294967296", fails here with result_out_of_range and
    // reads as no pid.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> find_listening_pid(std::string_view netstat_output,
                                                std::uint16_t port) {
    // For port 80 the suffix ":80" is also found inside ":8080", so the search below only filters;
    // the test of the local address's end decides.
    std::string suffix = ":" + std::to_string(port);
    std::size_t start = 0;
    while (start < netstat_output.size()) {
        std::size_t end = netstat_output.find('\n', start);
        if (end == std::string_view::npos) end = netstat_output.size();
        std::string_view line = netstat_output.substr(start, end - start);
        // Moves past the newline; a last line without one is still read, because end is then the
        // size.
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Cheap tests first: most lines of a busy machine's table are other ports.
        if (line.find(suffix) == std::string_view::npos) continue;
        auto fields = split_fields(line);
        // In "Proto Local Foreign State PID" rows the local address is the second field; header
        // lines and short lines fail here.
        if (fields.size() < 4 || !fields[1].ends_with(suffix)) continue;
        // UDP rows have no state, so their second-to-last field is the foreign address and they
        // never match.
        if (fields[fields.size() - 2] != "LISTENING") continue;
        // A listening row whose pid does not read does not end the search; later rows are still
        // tried.
        if (auto pid = read_pid(fields.back())) return pid;
    }
    return std::nullopt;
}

std::optional<std::string> read_tasklist_name(std::string_view tasklist_output) {
    if (tasklist_output.empty()) return std::nullopt;
    // Only the first line is read; with no newline, the whole output is that line.
    std::string_view line = tasklist_output.substr(0, tasklist_output.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with('"')) return std::nullopt;
    // The name ends at the first comma; quotes are then taken off both ends, however many there
    // are.
    std::string_view name = line.substr(0, line.find(','));
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    return std::string(name);
}

PortStatus query_port_status(std::uint16_t port) {
    PortStatus status{.port = port};
    auto netstat = platform::run_tool("cmd", {"/C", "netstat -ano"});
    if (!netstat) return status;
    // The table is read as its bytes: decoding would only turn invalid sequences into U+FFFD,
    // which changes no field boundary, no state word and no pid, and costs a copy of megabytes.
    auto pid = find_listening_pid(netstat->stdout_bytes, port);
    if (!pid) return status;
    status.is_in_use = true;
    status.pid = pid;
    auto tasklist = platform::run_tool(
        "tasklist", {"/FI", "PID eq " + std::to_string(*pid), "/NH", "/FO", "CSV"});
    if (tasklist)
        status.process_name = read_tasklist_name(text::decode_output(tasklist->stdout_bytes));
    return status;
}

}  // namespace tarnwick::services
