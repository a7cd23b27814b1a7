/*
 * Converts the stored password to and from the platform's per-user protected form, bypassing the
 * platform for empty text.
 */
#include "services/password_protection.h"

#include "platform/data_protection.h"

namespace tarnwick::services {

std::expected<std::string, std::string> protect_password(std::string_view plain) {
    if (plain.empty()) return std::string();
    // A platform error is returned unchanged as this function's error.
    return platform::protect_for_user(plain);
}

std::string unprotect_password(std::string_view stored) {
    if (stored.empty()) return std::string();
    // The value is moved out of a successful result rather than copied.
    auto plain = platform::unprotect_for_user(stored);
    return plain ? std::move(*plain) : std::string(stored);
}

}  // namespace tarnwick::services
