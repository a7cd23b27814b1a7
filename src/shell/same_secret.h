#pragma once

#include <string_view>

namespace tarnwick::shell {

// True when `given` is exactly `secret`. Takes the same time wherever the texts differ, so the
// time of a refusal tells nothing of the secret. An empty secret matches nothing.
[[nodiscard]] bool same_secret(std::string_view given, std::string_view secret);

}  // namespace tarnwick::shell
