#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/builder.h"

namespace tarnwick {

// True when the exact argument "--minimized" is among `args` (the program path included).
[[nodiscard]] bool scan_minimized_switch(const std::vector<std::string>& args);

// Builds the configuration record; runs on a thread of its own with an 8 MiB stack.
using ConfigFactory = std::function<std::shared_ptr<const shell::AppContext>()>;

// Start-up: scans `args` for "--minimized", assembles the shell from `make_builder` and the
// record of `make_config`, and runs the event loop. Answers the exit code: the loop's, 0 for a
// launch that handed over to the running instance, 101 after a start-up failure, whose text is
// written to standard error.
[[nodiscard]] int run_app(const std::vector<std::string>& args,
                          const shell::BuilderFactory& make_builder,
                          const ConfigFactory& make_config);

}  // namespace tarnwick
