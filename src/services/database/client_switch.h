#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::services {

// Beside --binary-mode, which every load passes: the option that keeps the "mysql" client from
// running its own commands (a shell, another file) while it reads a file: "--sandbox" on MariaDB
// clients, "--commands=OFF" on MySQL clients that have it. Older clients have neither.
enum class ClientSwitch { none, sandbox, commands_off };

// The switch a client's "--help" text offers, read from its option list.
[[nodiscard]] ClientSwitch switch_in_help(std::string_view help);

// The arguments that turn it on; none for a client without one.
[[nodiscard]] std::vector<std::string> switch_arguments(ClientSwitch value);

// The switch of the "mysql" that a load runs (found on PATH as run_tool finds it), learnt from its
// "--help" once per client path and kept for the process. Safe to call from any thread. A client
// that is not found or does not start has none, and is asked again next time.
[[nodiscard]] ClientSwitch mysql_client_switch();

}  // namespace tarnwick::services
