#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::services {

// Who listens on one TCP port. Name and pid are absent when the port is free; the name may be
// absent on a busy port too.
struct PortStatus {
    std::uint16_t port = 0;
    bool is_in_use = false;
    std::optional<std::string> process_name;
    std::optional<std::uint32_t> pid;
};

void to_json(nlohmann::ordered_json& json, const PortStatus& status);

// The pid of the first listening TCP line of netstat's table whose local address ends in
// ":{port}", absent when none does.
[[nodiscard]] std::optional<std::uint32_t> find_listening_pid(std::string_view netstat_output,
                                                              std::uint16_t port);

// The image name of tasklist's CSV answer: the first field of the first line, its quotes taken
// off both ends. Absent unless that line starts with a double quote (the "INFO: …" line of a
// process that has gone, or of pid 0, names nothing).
[[nodiscard]] std::optional<std::string> read_tasklist_name(std::string_view tasklist_output);

// Runs "cmd /C netstat -ano" and, for a busy port, "tasklist" for its owner. Never fails: a
// program that cannot start reads as a free port, or as an owner without a name.
[[nodiscard]] PortStatus query_port_status(std::uint16_t port);

}  // namespace tarnwick::services
