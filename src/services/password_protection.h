#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::services {

// The stored form of the `password` settings row. The empty password stays the empty text.
[[nodiscard]] std::expected<std::string, std::string> protect_password(std::string_view plain);

// The plain password of a stored row value. A value that does not unprotect (stored in clear by
// an earlier version, or under another user's key) is the password as it is. Never fails.
[[nodiscard]] std::string unprotect_password(std::string_view stored);

}  // namespace tarnwick::services
