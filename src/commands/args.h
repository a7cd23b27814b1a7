#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/app.h"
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

// Reads a command's arguments in order and keeps the first failure: once a read has failed, the
// later ones answer an empty value without looking. So a command reads all of its arguments, then
// checks once; the failure is the first bad argument's text, as read_arg words it.
class ArgReader {
  public:
    explicit ArgReader(const CommandCall& call) : call_(call) {}

    // The argument under `key`, read as read_arg<T> reads it; T{} once a read has failed.
    template <typename T>
    [[nodiscard]] T read(std::string_view key) {
        if (failure_) return T{};
        auto value = read_arg<T>(call_, key);
        if (value) return std::move(*value);
        failure_ = std::move(value.error());
        return T{};
    }

    // The argument under `key` as read<T> reads it, or `absent` when the call has no such key.
    template <typename T>
    [[nodiscard]] T read_optional(std::string_view key, T absent) {
        const auto* object = std::get_if<nlohmann::ordered_json>(&call_.args);
        if (failure_ || object == nullptr || !object->is_object() ||
            !object->contains(std::string(key)))
            return absent;
        return read<T>(key);
    }

    // The server connection values "host", "port", "user", "password", read in that order.
    [[nodiscard]] services::ConnectionValues connection();

    // True while every read went well.
    [[nodiscard]] bool ok() const { return !failure_.has_value(); }

    // The first failure, for the call's answer; only after ok() answered false.
    [[nodiscard]] std::unexpected<std::string> failure() const {
        return std::unexpected(*failure_);
    }

  private:
    const CommandCall& call_;
    std::optional<std::string> failure_;
};

}  // namespace tarnwick::commands
