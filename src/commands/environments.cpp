/*
 * Answers whether Laragon is installed and which stacks were detected, each converted straight to
 * JSON.
 */
#include "commands/environments.h"

#include "services/diagnostics/environments.h"

namespace tarnwick::commands {

void is_laragon_installed(CommandCall& call, AppHandle&) {
    call.respond(nlohmann::ordered_json(services::is_laragon_installed()));
}

void get_detected_environments(CommandCall& call, AppHandle&) {
    call.respond(nlohmann::ordered_json(services::get_detected_environments()));
}

}  // namespace tarnwick::commands
