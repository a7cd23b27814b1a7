#include "shell/gtk/probe_script.h"

namespace tarnwick::shell::gtk {

// Weak, so that only the desktop suite's probe build, which links a definition of its own,
// ever adds a script.
__attribute__((weak)) std::string probe_page_script() { return {}; }

}  // namespace tarnwick::shell::gtk
