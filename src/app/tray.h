#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace tarnwick {

// The tray menu in menu order: "status" (disabled), "show", "quit".
[[nodiscard]] std::vector<TrayMenuItem> tray_menu();

// The tray icon with its tooltip, menu and the two handlers below bound to `app`.
[[nodiscard]] TrayIconSpec tray_icon_spec(AppHandle& app);

// Shows, focuses and unminimises "main", each step whatever the previous one answered; nothing
// when "main" was closed for good.
void show_main_window(AppHandle& app);

// "quit" ends the program with exit code 0, "show" shows the main window, anything else nothing.
void on_tray_menu_event(AppHandle& app, std::string_view item_id);

// Every click event of the left button, down and up, shows the main window.
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

// A later launch handed over to this process: show the main window. Its arguments, even
// "--minimized", and its working folder do not matter.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace tarnwick
