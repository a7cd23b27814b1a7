#pragma once

#include <string>

namespace tarnwick::platform {

// The system's text for an OS error number: "{message} (os error {n})", the form in which file
// and start failures reach the user.
[[nodiscard]] std::string system_error_text(int error_number);

// The same for the calling thread's last error (errno here, GetLastError on Windows).
[[nodiscard]] std::string last_system_error_text();

}  // namespace tarnwick::platform
