/*
 * Builds the tray icon and its three-entry menu, and routes tray clicks, menu choices and a second
 * launch to the same show_main_window step. The handlers capture the AppHandle by reference, so it
 * must outlive the tray icon.
 */
#include "app/tray.h"

#include "services/scheduler/status.h"

namespace tarnwick {

std::vector<TrayMenuItem> tray_menu() {
    // The scheduler's passes change the status line (report_pass); it starts as running.
    TrayMenuItem status{"status", services::scheduler_tray_line(""), false};
    TrayMenuItem quit{"quit", "Exit Tarnwick", true};
    TrayMenuItem show{"show", "Show Tarnwick", true};
    return {status, show, quit};
}

TrayIconSpec tray_icon_spec(AppHandle& app) {
    return {
        .tooltip = "Tarnwick",
        .menu = tray_menu(),
        .menu_on_left_click = false,
        .on_menu_event = [&app](std::string_view id) { on_tray_menu_event(app, id); },
        .on_icon_event = [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); },
    };
}

void show_main_window(AppHandle& app) {
    Window* main = app.window("main");
    // A window closed for good is gone from the app, so there is nothing to show.
    if (main == nullptr) return;
    (void)main->show();
    (void)main->set_focus();
    (void)main->unminimize();
}

void on_tray_menu_event(AppHandle& app, std::string_view item_id) {
    if (item_id == "quit") {
        // When request_exit answers false, exit_now ends the program with the same code.
        if (!app.request_exit(0)) app.exit_now(0);
    } else if (item_id == "show") {
        show_main_window(app);
    }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::click && event.button == MouseButton::left)
        show_main_window(app);
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
    show_main_window(app);
}

}  // namespace tarnwick
