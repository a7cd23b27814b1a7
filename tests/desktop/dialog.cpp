// Test-only: opens the program's open dialog with the page options given as JSON (the "options"
// of plugin:dialog|open) and prints its answer as one JSON line: a path, a list of paths, or null.
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>

#include "shell/gtk/file_dialogs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-dialog 'OPTIONS-JSON'\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    auto options = nlohmann::ordered_json::parse(argv[1], nullptr, false);
    auto parsed =
        tarnwick::shell::parse_open_dialog_args(nlohmann::ordered_json{{"options", options}});
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
        return 2;
    }
    tarnwick::shell::gtk::FileDialogs dialogs(
        [](std::string_view) -> GtkWindow* { return nullptr; });
    int status = 0;
    dialogs.open("main", *parsed, [&status](tarnwick::Answer answer) {
        if (answer) {
            std::cout << answer->dump() << std::endl;
        } else {
            std::cerr << answer.error() << std::endl;
            status = 1;
        }
        gtk_main_quit();
    });
    gtk_main();
    return status;
}
