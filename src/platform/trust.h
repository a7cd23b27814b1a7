#pragma once

#include <string>

namespace tarnwick::platform {

// The file of certificate authorities that HTTPS and signature checks trust: SSL_CERT_FILE when
// it is set, else the system's bundle. (The system's certificate store on Windows.)
[[nodiscard]] std::string trust_file();

}  // namespace tarnwick::platform
