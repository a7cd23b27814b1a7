/*
 * Dispatches commands through a fixed table that maps each name to a handler and says whether it
 * runs directly or is handed to command_task. The direct handlers live here: each reads its
 * arguments with read_arg, answers the first argument failure, then calls one service and turns
 * its result into JSON or its error text. invoke_handler scans the table in order by exact name.
 * The file also scans the command line for the minimised-start switch.
 */
#include "lib.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "commands/args.h"
#include "commands/database.h"
#include "commands/environments.h"
#include "commands/installer.h"
#include "commands/splash.h"
#include "commands/task.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "services/database/backup_file_check.h"
#include "services/database/backup_size.h"
#include "services/database/data_path.h"
#include "services/diagnostics/port_change.h"
#include "services/diagnostics/port_status.h"
#include "services/diagnostics/process_end.h"
#include "services/password_protection.h"
#include "window_size.h"

namespace tarnwick {

using commands::read_arg;
using nlohmann::ordered_json;

// Only an exact match counts: "--minimized=1" does not, and an empty list gives false.
bool scan_minimized_switch(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--minimized") return true;
    }
    return false;
}

namespace {

// Failure text answered when the checked file cannot be read.
constexpr const char* BACKUP_FILE_NOT_FOUND =
    "لم يتم العثور على ملف النسخة الاحتياطية. قد يكون قد تم حذفه أو نقله.";
// Failure text answered when the file was read but holds no dump marker.
constexpr const char* BACKUP_FILE_INVALID = "تنسيق ملف النسخة الاحتياطية غير صالح.";

// Synchronous commands: read the arguments, answer before returning.

void update_minimize_to_tray(CommandCall& call, AppHandle& app) {
    auto enabled = read_arg<bool>(call, "enabled");
    // An "enabled" that read_arg rejects is answered with its error, and the setting keeps its
    // value.
    if (!enabled) return call.respond(std::unexpected(enabled.error()));
    app.settings().minimize_to_tray.store(*enabled);
    call.respond(ordered_json(nullptr));
}

void update_start_minimized(CommandCall& call, AppHandle& app) {
    auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return call.respond(std::unexpected(enabled.error()));
    // Only the in-memory flag is stored here; no autostart entry is written by this handler.
    app.settings().start_minimized.store(*enabled);
    call.respond(ordered_json(nullptr));
}

void was_started_minimized(CommandCall& call, AppHandle& app) {
    // Answers the flag as a plain JSON boolean and never fails.
    call.respond(ordered_json(app.settings().started_minimized.load()));
}

void ping(CommandCall& call, AppHandle&) { call.respond(ordered_json("Pong!")); }

void get_file_size(CommandCall& call, AppHandle&) {
    auto path = read_arg<std::string>(call, "path");
    if (!path) return call.respond(std::unexpected(path.error()));
    // The size's error text from backup_size is answered unchanged; a good size becomes a JSON
    // number.
    auto size = services::backup_size(*path);
    if (!size) return call.respond(std::unexpected(size.error()));
    call.respond(ordered_json(*size));
}

void validate_backup_file(CommandCall& call, AppHandle&) {
    auto path = read_arg<std::string>(call, "filePath");
    if (!path) return call.respond(std::unexpected(path.error()));
    // Each search outcome maps to one answer: found gives true, absent gives the invalid-format
    // text, and unreadable gives the not-found text.
    switch (services::search_dump_marker(*path)) {
        case services::DumpMarkerSearch::found:
            return call.respond(ordered_json(true));
        case services::DumpMarkerSearch::absent:
            return call.respond(std::unexpected(std::string(BACKUP_FILE_INVALID)));
        case services::DumpMarkerSearch::unreadable:
            return call.respond(std::unexpected(std::string(BACKUP_FILE_NOT_FOUND)));
    }
}

void delete_file(CommandCall& call, AppHandle&) {
    auto path = read_arg<std::string>(call, "path");
    if (!path) return call.respond(std::unexpected(path.error()));
    // unlink never removes a folder, empty or not: a raw backup stays where it is.
    if (::unlink(path->c_str()) != 0)
        return call.respond(std::unexpected(platform::last_system_error_text()));
    call.respond(ordered_json(nullptr));
}

// Never fails: null when no data folder was found.
void detect_xampp_data_path(CommandCall& call, AppHandle&) {
    // A found path is moved into the JSON; an empty optional becomes JSON null rather than an
    // error.
    auto found = services::detect_xampp_data_path();
    call.respond(found ? ordered_json(std::move(*found)) : ordered_json(nullptr));
}

void fix_port_conflict(CommandCall& call, AppHandle&) {
    auto service_type = read_arg<std::string>(call, "serviceType");
    if (!service_type) return call.respond(std::unexpected(service_type.error()));
    // Arguments are read in order and the first failure is answered, so a bad "serviceType" stops
    // before either port is read.
    auto old_port = read_arg<std::uint16_t>(call, "oldPort");
    if (!old_port) return call.respond(std::unexpected(old_port.error()));
    auto new_port = read_arg<std::uint16_t>(call, "newPort");
    if (!new_port) return call.respond(std::unexpected(new_port.error()));
    // The service's success value is moved into the answer as it comes, and its error text is
    // answered unchanged.
    auto done = services::fix_port_conflict(*service_type, *old_port, *new_port);
    if (!done) return call.respond(std::unexpected(done.error()));
    call.respond(ordered_json(std::move(*done)));
}

// Never fails: a port whose table cannot be read is free.
void check_port_status(CommandCall& call, AppHandle&) {
    auto port = read_arg<std::uint16_t>(call, "port");
    if (!port) return call.respond(std::unexpected(port.error()));
    call.respond(ordered_json(services::query_port_status(*port)));
}

void kill_process(CommandCall& call, AppHandle&) {
    // The pid is read as an unsigned 32-bit value; kill_process's failure text is answered, and
    // success answers null.
    auto pid = read_arg<std::uint32_t>(call, "pid");
    if (!pid) return call.respond(std::unexpected(pid.error()));
    auto ended = services::kill_process(*pid);
    if (!ended) return call.respond(std::unexpected(ended.error()));
    call.respond(ordered_json(nullptr));
}

void protect_password(CommandCall& call, AppHandle&) {
    auto plain = read_arg<std::string>(call, "plain");
    if (!plain) return call.respond(std::unexpected(plain.error()));
    // The protected text is answered on success; a protection failure answers its message.
    auto stored = services::protect_password(*plain);
    if (!stored) return call.respond(std::unexpected(stored.error()));
    call.respond(ordered_json(std::move(*stored)));
}

// Never fails: a row that does not unprotect is the password as stored.
void unprotect_password(CommandCall& call, AppHandle&) {
    auto stored = read_arg<std::string>(call, "stored");
    if (!stored) return call.respond(std::unexpected(stored.error()));
    call.respond(ordered_json(services::unprotect_password(*stored)));
}

// The failure of the scheduler's last pass, or null while its passes go well.
void get_scheduler_status(CommandCall& call, AppHandle& app) {
    // failure() hands back a copy taken under the state's lock, so it can be moved into the
    // answer.
    auto failure = app.scheduler_state().failure();
    // An empty text means the last pass went well and gives {"failure": null}; any other text is
    // answered as the value of "failure".
    call.respond(ordered_json{
        {"failure", failure.empty() ? ordered_json(nullptr) : ordered_json(std::move(failure))}});
}

// Where an entry runs: directly inside invoke_handler, which answers before returning, or handed
// to command_task.
enum class Runs { main_thread, task };

struct Entry {
    std::string_view name;
    Runs runs;
    // A plain function pointer, which keeps TABLE constexpr; null marks a name with no body.
    void (*run)(CommandCall&, AppHandle&);
};

// All commands, compared in this order. An entry without a body belongs to a feature not built
// yet; its name is answered as not found.
constexpr std::array TABLE{
    Entry{"update_minimize_to_tray", Runs::main_thread, update_minimize_to_tray},
    Entry{"update_start_minimized", Runs::main_thread, update_start_minimized},
    Entry{"was_started_minimized", Runs::main_thread, was_started_minimized},
    Entry{"ping", Runs::main_thread, ping},
    Entry{"detect_services", Runs::task, commands::detect_services},
    Entry{"list_databases", Runs::task, commands::list_databases},
    Entry{"list_tables", Runs::task, commands::list_tables},
    Entry{"run_backup", Runs::task, commands::run_backup},
    Entry{"get_file_size", Runs::main_thread, get_file_size},
    Entry{"run_restore", Runs::task, commands::run_restore},
    Entry{"validate_backup_file", Runs::main_thread, validate_backup_file},
    Entry{"compress_file", Runs::task, commands::compress_file},
    Entry{"run_raw_backup", Runs::task, commands::run_raw_backup},
    Entry{"verify_backup", Runs::task, commands::verify_backup},
    Entry{"detect_xampp_data_path", Runs::main_thread, detect_xampp_data_path},
    Entry{"delete_file", Runs::main_thread, delete_file},
    Entry{"check_port_status", Runs::main_thread, check_port_status},
    Entry{"kill_process", Runs::main_thread, kill_process},
    Entry{"fix_port_conflict", Runs::main_thread, fix_port_conflict},
    Entry{"close_splashscreen", Runs::task, commands::close_splashscreen},
    Entry{"show_splashscreen", Runs::task, commands::show_splashscreen},
    Entry{"start_one_click_install", Runs::task, commands::start_one_click_install},
    Entry{"is_laragon_installed", Runs::task, commands::is_laragon_installed},
    Entry{"get_detected_environments", Runs::task, commands::get_detected_environments},
    Entry{"cancel_install", Runs::task, commands::cancel_install},
    Entry{"apply_window_size", Runs::task, apply_window_size},
    Entry{"protect_password", Runs::main_thread, protect_password},
    Entry{"unprotect_password", Runs::main_thread, unprotect_password},
    Entry{"list_backup_databases", Runs::task, commands::list_backup_databases},
    Entry{"get_scheduler_status", Runs::main_thread, get_scheduler_status},
};

}  // namespace

bool invoke_handler(CommandCall& call, AppHandle& app) {
    for (const auto& entry : TABLE) {
        // The first row whose name equals call.name exactly is used.
        if (entry.name != call.name) continue;
        // A row without a body answers false, like an unknown name, and leaves respond uncalled.
        if (entry.run == nullptr) return false;
        if (entry.runs == Runs::main_thread) {
            entry.run(call, app);
        } else {
            // The call and its handler are passed on together; when the answer comes is up to
            // command_task.
            commands::command_task(call, app, entry.run);
        }
        return true;
    }
    // Unknown names, the empty name included, end here.
    return false;
}

}  // namespace tarnwick

namespace tarnwick {

// std::exit runs the registered exit handlers, destroys static objects and flushes C streams
// before the process ends.
void AppHandle::exit_now(int code) { std::exit(code); }

}  // namespace tarnwick
