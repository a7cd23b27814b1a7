/*
 * Default exit_now of AppHandle: ends the process through std::exit with the given code.
 */
#include "host/app.h"

#include <cstdlib>

namespace tarnwick {

void AppHandle::exit_now(int code) { std::exit(code); }

}  // namespace tarnwick
