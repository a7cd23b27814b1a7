#pragma once

#include "host/app.h"

namespace tarnwick::commands {

// "mode": text. Sizes "main" by that mode, a maximised window restored first, and answers null;
// window failures are not reported.
void apply_window_size(CommandCall& call, AppHandle& app);

// Shows and focuses "splash" unless the program was started minimised.
void show_splashscreen(CommandCall& call, AppHandle& app);

// Sends "splash" a close request and, unless the program was started minimised, shows, focuses
// and unminimises "main". The first failing window operation is the answer.
void close_splashscreen(CommandCall& call, AppHandle& app);

}  // namespace tarnwick::commands
