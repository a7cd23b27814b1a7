/*
 * Names the certificate file for TLS checks: a non-empty SSL_CERT_FILE wins, else the system
 * bundle.
 */
#include "platform/trust.h"

#include <cstdlib>

namespace tarnwick::platform {

std::string trust_file() {
    const char* chosen = std::getenv("SSL_CERT_FILE");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return "/etc/ssl/certs/ca-certificates.crt";
}

}  // namespace tarnwick::platform
