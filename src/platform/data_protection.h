#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Protects `plain` so that only the current user can read it back: base64 text of version byte,
// nonce, ciphertext and tag (AES-256-GCM under the user's key, created on first use in the
// user's config folder with mode 0600).
[[nodiscard]] std::expected<std::string, std::string> protect_for_user(std::string_view plain);

// The plain text of a value from protect_for_user; an error when it is not such a value or was
// protected under another key.
[[nodiscard]] std::expected<std::string, std::string> unprotect_for_user(std::string_view stored);

}  // namespace tarnwick::platform
