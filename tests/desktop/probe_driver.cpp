// Linked into the test-only probe build: when TARNWICK_PROBE_DRIVER names a script, the app's pages
// run it after the bootstrap script, so the desktop suite can send calls through the real page
// bridge (tests/desktop/probe_driver.js).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/gtk/probe_script.h"

namespace tarnwick::shell::gtk {

std::string probe_page_script() {
    const char* path = std::getenv("TARNWICK_PROBE_DRIVER");
    if (path == nullptr || *path == '\0') return {};
    std::ifstream in(path);
    std::ostringstream script;
    script << in.rdbuf();
    return script.str();
}

}  // namespace tarnwick::shell::gtk
