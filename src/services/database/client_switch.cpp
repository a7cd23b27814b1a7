#include "services/database/client_switch.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/process.h"

namespace tarnwick::services {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether `line` of an option list describes the option `name`: "  --name", "  -X, --name",
// followed by the end, blanks or "=".
bool describes_option(std::string_view line, std::string_view name) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    line.remove_prefix(i);
    if (line.size() > 4 && line[0] == '-' && line[1] != '-' && line[2] == ',' && line[3] == ' ')
        line.remove_prefix(4);
    if (!line.starts_with("--")) return false;
    line.remove_prefix(2);
    if (!line.starts_with(name)) return false;
    line.remove_prefix(name.size());
    return line.empty() || is_blank(line.front()) || line.front() == '=';
}

// What a client file is now: a client replaced under the same path is asked again.
struct KnownClient {
    platform::FileVersion identity;
    ClientSwitch value = ClientSwitch::none;
};

}  // namespace

ClientSwitch switch_in_help(std::string_view help) {
    bool commands = false;
    while (!help.empty()) {
        std::size_t end = help.find('\n');
        std::string_view line = help.substr(0, end);
        help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
        if (describes_option(line, "sandbox")) return ClientSwitch::sandbox;
        if (describes_option(line, "commands")) commands = true;
    }
    return commands ? ClientSwitch::commands_off : ClientSwitch::none;
}

std::vector<std::string> switch_arguments(ClientSwitch value) {
    switch (value) {
        case ClientSwitch::sandbox:
            return {"--sandbox"};
        case ClientSwitch::commands_off:
            return {"--commands=OFF"};
        case ClientSwitch::none:
            break;
    }
    return {};
}

ClientSwitch mysql_client_switch() {
    static std::mutex mutex;
    static std::map<std::string, KnownClient> known;

    const char* search_path = std::getenv("PATH");
    auto program = platform::find_program("mysql", search_path ? search_path : "");
    if (!program) return ClientSwitch::none;
    auto identity = platform::file_version(*program);
    if (!identity) return ClientSwitch::none;

    std::lock_guard lock(mutex);
    auto found = known.find(program->string());
    if (found != known.end() && found->second.identity == *identity) return found->second.value;
    // "--no-defaults" first, so no option file can add to the list or stop the run.
    auto output = platform::run_tool("mysql", {"--no-defaults", "--help"});
    if (!output) return ClientSwitch::none;
    ClientSwitch value = switch_in_help(output->stdout_bytes);
    known[program->string()] = {*identity, value};
    return value;
}

}  // namespace tarnwick::services
