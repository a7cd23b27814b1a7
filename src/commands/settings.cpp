/*
 * Synchronous commands over the app's settings flags, password protection and the scheduler state,
 * each answering before it returns. Both flag setters share one helper that stores only after the
 * argument reads well.
 */
#include "commands/settings.h"

#include "commands/answer.h"
#include "commands/args.h"
#include "services/password_protection.h"

namespace tarnwick::commands {

using nlohmann::ordered_json;

namespace {

// Uses an atomic store, so a thread reading the flag sees either the old value or the new one and
// never a torn value.
void update_flag(CommandCall& call, std::atomic<bool>& flag) {
    ArgReader args(call);
    auto enabled = args.read<bool>("enabled");
    if (!args.ok()) return call.respond(args.failure());
    flag.store(enabled);
    call.respond(ordered_json(nullptr));
}

}  // namespace

void update_minimize_to_tray(CommandCall& call, AppHandle& app) {
    update_flag(call, app.settings().minimize_to_tray);
}

void update_start_minimized(CommandCall& call, AppHandle& app) {
    update_flag(call, app.settings().start_minimized);
}

void was_started_minimized(CommandCall& call, AppHandle& app) {
    call.respond(ordered_json(app.settings().started_minimized.load()));
}

void protect_password(CommandCall& call, AppHandle&) {
    ArgReader args(call);
    auto plain = args.read<std::string>("plain");
    if (!args.ok()) return call.respond(args.failure());
    // as_answer turns the protection's result into either the stored text or its failure text.
    call.respond(as_answer(services::protect_password(plain)));
}

void unprotect_password(CommandCall& call, AppHandle&) {
    ArgReader args(call);
    auto stored = args.read<std::string>("stored");
    if (!args.ok()) return call.respond(args.failure());
    call.respond(ordered_json(services::unprotect_password(stored)));
}

void get_scheduler_status(CommandCall& call, AppHandle& app) {
    // An empty failure text means the last pass went well; it is answered as null, not as an empty
    // string.
    auto failure = app.scheduler_state().failure();
    call.respond(ordered_json{
        {"failure", failure.empty() ? ordered_json(nullptr) : ordered_json(std::move(failure))}});
}

}  // namespace tarnwick::commands
