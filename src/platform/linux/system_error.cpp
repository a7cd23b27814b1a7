#include "platform/system_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::platform {

std::string system_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* message = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, error_number);
}

std::string last_system_error_text() { return system_error_text(errno); }

}  // namespace tarnwick::platform
