#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "services/database/mysql_client.h"

namespace tarnwick::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
[[nodiscard]] std::string bad_argument_text(std::string_view key, std::string_view command,
                                            std::string_view reason);

// Reads one argument by its camelCase key with a strict type: no conversion between JSON types,
// integers only when written as integers and in range. The error is the whole bad-argument text.
template <typename T>
[[nodiscard]] std::expected<T, std::string> read_arg(const CommandCall& call, std::string_view key);

template <>
std::expected<std::string, std::string> read_arg<std::string>(const CommandCall&, std::string_view);
template <>
std::expected<std::uint16_t, std::string> read_arg<std::uint16_t>(const CommandCall&,
                                                                  std::string_view);
template <>
std::expected<std::uint32_t, std::string> read_arg<std::uint32_t>(const CommandCall&,
                                                                  std::string_view);
template <>
std::expected<bool, std::string> read_arg<bool>(const CommandCall&, std::string_view);
template <>
std::expected<std::vector<std::string>, std::string> read_arg<std::vector<std::string>>(
    const CommandCall&, std::string_view);

// Reads the server connection values "host", "port", "user", "password" in that order, stopping
// at the first bad one.
[[nodiscard]] std::expected<services::ConnectionValues, std::string> read_connection(
    const CommandCall& call);

}  // namespace tarnwick::commands
