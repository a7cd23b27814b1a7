/*
 * Implements the window commands: sizing "main" by a mode, and the hand-over from the splash
 * window to the main one. Each answers null on success. The splash commands pass a list of window
 * operations to run_steps, which stops at the first failure and answers its text.
 */
#include "commands/window.h"

#include "commands/args.h"
#include "host/window_size.h"

namespace tarnwick::commands {

namespace {

using Step = WindowResult (Window::*)();

// Runs the steps in order and answers the first failure, or null.
void run_steps(CommandCall& call, Window& window, std::initializer_list<Step> steps) {
    for (Step step : steps) {
        // Steps after a failing one are skipped; for "main", if show fails, set_focus and
        // unminimize are never issued and the show failure is the answer.
        if (auto done = (window.*step)(); !done) return call.respond(std::unexpected(done.error()));
    }
    call.respond(nlohmann::ordered_json(nullptr));
}

}  // namespace

void apply_window_size(CommandCall& call, AppHandle& app) {
    ArgReader args(call);
    auto mode = args.read<std::string>("mode");
    if (!args.ok()) return call.respond(args.failure());
    // true: a maximised main window is restored before "fixed" or "suitable" sizing. Every window
    // result is discarded, so the answer is null even when sizing fails.
    apply_sizing_rule(app, mode, true);
    call.respond(nlohmann::ordered_json(nullptr));
}

void show_splashscreen(CommandCall& call, AppHandle& app) {
    // When the program started minimised, splash stays hidden and the answer is still null.
    if (!app.settings().started_minimized.load()) {
        if (Window* splash = app.window("splash")) {
            return run_steps(call, *splash, {&Window::show, &Window::set_focus});
        }
    }
    call.respond(nlohmann::ordered_json(nullptr));
}

void close_splashscreen(CommandCall& call, AppHandle& app) {
    if (Window* splash = app.window("splash")) {
        // The close request goes out before main is shown; a splash window that no longer exists
        // is no failure.
        if (auto closed = splash->close(); !closed)
            return call.respond(std::unexpected(closed.error()));
    }
    // Started minimised, main is left as it is and only the splash close is done.
    if (!app.settings().started_minimized.load()) {
        if (Window* main = app.window("main")) {
            return run_steps(call, *main, {&Window::show, &Window::set_focus, &Window::unminimize});
        }
    }
    call.respond(nlohmann::ordered_json(nullptr));
}

}  // namespace tarnwick::commands
