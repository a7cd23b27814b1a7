#pragma once

#include "app.h"

namespace tarnwick::commands {

// Shows and focuses "splash" unless the program was started minimised.
void show_splashscreen(CommandCall& call, AppHandle& app);

// Sends "splash" a close request and, unless the program was started minimised, shows, focuses
// and unminimises "main". The first failing window operation is the answer.
void close_splashscreen(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
