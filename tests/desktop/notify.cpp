// Test-only: shows one notification through the program's notifier, as the scheduler does, and
// ends with 0 when the session's notification daemon took it (the failure text otherwise).
#include <cstdio>

#include "shell/gtk/notifier.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwick-notify TITLE BODY\n");
        return 2;
    }
    tarnwick::shell::gtk::Notifier notifier("Tarnwick");
    auto shown = notifier.notify(argv[1], argv[2]);
    if (!shown) {
        std::fprintf(stderr, "%s\n", shown.error().c_str());
        return 1;
    }
    return 0;
}
