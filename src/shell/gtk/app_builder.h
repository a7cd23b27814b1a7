#pragma once

#include <memory>

#include "shell/builder.h"

namespace tarnwick::shell::gtk {

// The builder of the GTK/WebKitGTK desktop shell.
[[nodiscard]] std::unique_ptr<AppBuilder> make_builder();

}  // namespace tarnwick::shell::gtk
