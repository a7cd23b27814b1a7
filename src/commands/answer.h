#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "host/app.h"

namespace tarnwick::commands {

// A command's answer from what its body answered: the value as JSON (null for none), or the
// body's error text.
template <typename T>
[[nodiscard]] Answer as_answer(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T> || std::is_same_v<T, std::monostate>) {
        return nlohmann::ordered_json(nullptr);
    } else {
        return nlohmann::ordered_json(std::move(*result));
    }
}

}  // namespace tarnwick::commands
