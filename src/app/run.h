#pragma once

#include "shell/builder.h"

namespace tarnwick {

// The process entry's whole work: run_app over the packed configuration, then exit with its code.
[[noreturn]] void run(int argc, char** argv, const shell::BuilderFactory& make_builder);

}  // namespace tarnwick
