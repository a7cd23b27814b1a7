/*
 * Dispatches a named command. A fixed table maps each name to where it runs and to its body, and
 * invoke_handler walks the table in order. Main-thread bodies are called directly; task bodies go
 * to command_task, which moves the call onto a runtime worker. Both kinds answer through the
 * call's responder, and a name that is not found answers false.
 */
#include "commands/table.h"

#include <array>
#include <string_view>

#include "commands/database.h"
#include "commands/diagnostics.h"
#include "commands/files.h"
#include "commands/installer.h"
#include "commands/settings.h"
#include "commands/task.h"
#include "commands/window.h"

namespace tarnwick {

namespace {

using namespace commands;

// Where a command runs: on the main thread, answering before invoke_handler returns, or as a task
// on the runtime's workers, which also reads its arguments there.
enum class Runs { main_thread, task };

// One row of the table: the exact name compared with call.name, where the body runs, and the plain
// function that reads the arguments and answers.
struct Entry {
    std::string_view name;
    Runs runs;
    void (*run)(CommandCall&, AppHandle&);
};

// All commands, compared in this order. An entry without a body belongs to a feature not built
// yet; its name is answered as not found.
constexpr std::array TABLE{
    Entry{"update_minimize_to_tray", Runs::main_thread, update_minimize_to_tray},
    Entry{"update_start_minimized", Runs::main_thread, update_start_minimized},
    Entry{"was_started_minimized", Runs::main_thread, was_started_minimized},
    Entry{"ping", Runs::main_thread, ping},
    Entry{"detect_services", Runs::task, detect_services},
    Entry{"list_databases", Runs::task, list_databases},
    Entry{"list_tables", Runs::task, list_tables},
    Entry{"run_backup", Runs::task, run_backup},
    Entry{"get_file_size", Runs::task, get_file_size},
    Entry{"run_restore", Runs::task, run_restore},
    Entry{"validate_backup_file", Runs::task, validate_backup_file},
    Entry{"compress_file", Runs::task, compress_file},
    Entry{"run_raw_backup", Runs::task, run_raw_backup},
    Entry{"verify_backup", Runs::task, verify_backup},
    Entry{"detect_xampp_data_path", Runs::main_thread, detect_xampp_data_path},
    Entry{"delete_file", Runs::main_thread, delete_file},
    Entry{"check_port_status", Runs::main_thread, check_port_status},
    Entry{"kill_process", Runs::main_thread, kill_process},
    Entry{"fix_port_conflict", Runs::main_thread, fix_port_conflict},
    Entry{"close_splashscreen", Runs::task, close_splashscreen},
    Entry{"show_splashscreen", Runs::task, show_splashscreen},
    Entry{"start_one_click_install", Runs::task, start_one_click_install},
    Entry{"is_laragon_installed", Runs::task, is_laragon_installed},
    Entry{"get_detected_environments", Runs::task, get_detected_environments},
    Entry{"cancel_install", Runs::task, cancel_install},
    Entry{"apply_window_size", Runs::task, apply_window_size},
    Entry{"protect_password", Runs::main_thread, protect_password},
    Entry{"unprotect_password", Runs::main_thread, unprotect_password},
    Entry{"list_backup_databases", Runs::task, list_backup_databases},
    Entry{"get_scheduler_status", Runs::main_thread, get_scheduler_status},
};

}  // namespace

bool invoke_handler(CommandCall& call, AppHandle& app) {
    for (const auto& entry : TABLE) {
        // The comparison is exact and case-sensitive. The first matching row wins, so a duplicate
        // name would only ever reach the earlier row.
        if (entry.name != call.name) continue;
        if (entry.run == nullptr) return false;
        if (entry.runs == Runs::main_thread) {
            entry.run(call, app);
        } else {
            // After this the caller's call has been moved from. The worker owns it through a
            // shared pointer, so the caller must not read its arguments or responder again.
            command_task(call, app, entry.run);
        }
        return true;
    }
    // No row matched, so the call and its responder are untouched and the caller can answer not
    // found itself.
    return false;
}

}  // namespace tarnwick
