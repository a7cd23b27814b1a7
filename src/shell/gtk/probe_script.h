#pragma once

#include <string>

namespace tarnwick::shell::gtk {

// A script the test-only probe build adds to the app's own pages, after the bootstrap script.
// The program itself adds none: its definition answers the empty text.
[[nodiscard]] std::string probe_page_script();

}  // namespace tarnwick::shell::gtk
