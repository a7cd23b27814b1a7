/*
 * Synchronous port and process commands. Each reads its arguments and answers a bad one with its
 * text. Otherwise it answers the service's result before returning, converted straight to JSON, or
 * through as_answer when the service can fail.
 */
#include "commands/diagnostics.h"

#include "commands/answer.h"
#include "commands/args.h"
#include "services/diagnostics/environments.h"
#include "services/diagnostics/port_change.h"
#include "services/diagnostics/port_status.h"
#include "services/diagnostics/process_end.h"

namespace tarnwick::commands {

using nlohmann::ordered_json;

void ping(CommandCall& call, AppHandle&) { call.respond(ordered_json("Pong!")); }

void check_port_status(CommandCall& call, AppHandle&) {
    ArgReader args(call);
    // A port written as 80.0, or one outside 0..65535 such as 70000, fails here under read_arg's
    // strict u16 rule.
    auto port = args.read<std::uint16_t>("port");
    if (!args.ok()) return call.respond(args.failure());
    call.respond(ordered_json(services::query_port_status(port)));
}

void kill_process(CommandCall& call, AppHandle&) {
    ArgReader args(call);
    auto pid = args.read<std::uint32_t>("pid");
    if (!args.ok()) return call.respond(args.failure());
    call.respond(as_answer(services::kill_process(pid)));
}

void fix_port_conflict(CommandCall& call, AppHandle&) {
    ArgReader args(call);
    auto service_type = args.read<std::string>("serviceType");
    // Both ports are read even after a failure, but the reader keeps only the first bad key's
    // text.
    auto old_port = args.read<std::uint16_t>("oldPort");
    auto new_port = args.read<std::uint16_t>("newPort");
    if (!args.ok()) return call.respond(args.failure());
    call.respond(as_answer(services::fix_port_conflict(service_type, old_port, new_port)));
}

void is_laragon_installed(CommandCall& call, AppHandle&) {
    call.respond(ordered_json(services::is_laragon_installed()));
}

void get_detected_environments(CommandCall& call, AppHandle&) {
    call.respond(ordered_json(services::get_detected_environments()));
}

}  // namespace tarnwick::commands
