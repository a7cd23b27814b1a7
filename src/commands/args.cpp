/*
 * Reads the typed arguments of a command from its JSON payload and words each failure for the
 * user. find_value locates the key in the object payload, each read_arg specialisation checks the
 * JSON type and converts, and read_unsigned adds a range check shared by the u16 and u32 readers.
 * Every error text passes through bad_argument_text, with describe and invalid_type naming the
 * value that arrived.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include <limits>

namespace tarnwick::commands {

using nlohmann::ordered_json;

// Key "port", command "connect" and reason "r" give "invalid args `port` for command `connect`:
// r".
std::string bad_argument_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

// How a JSON value is named in a type mismatch, in the reader's own words.
std::string describe(const ordered_json& value) {
    // Strings and numbers are shown through dump, so strings come out quoted and escaped: 5.5
    // gives "floating point `5.5`". Kinds not listed here, such as binary, become "value".
    switch (value.type()) {
        case ordered_json::value_t::null:
            return "null";
        case ordered_json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case ordered_json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case ordered_json::value_t::string:
            return fmt::format("string {}", value.dump());
        case ordered_json::value_t::array:
            return "sequence";
        case ordered_json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// True against "a string" gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(const ordered_json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// The value under `key`, or the whole bad-argument text for a missing key or a bytes payload.
std::expected<const ordered_json*, std::string> find_value(const CommandCall& call,
                                                           std::string_view key) {
    const auto* object = std::get_if<ordered_json>(&call.args);
    if (object == nullptr) {
        return std::unexpected(bad_argument_text(
            key, call.name,
            fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                call.name, key)));
    }
    // A payload that is JSON but not an object, such as an array or null, answers the same
    // missing-key text as an absent key.
    if (object->is_object()) {
        auto found = object->find(std::string(key));
        // The pointer points into call.args and holds only while the call lives unchanged.
        if (found != object->end()) return &*found;
    }
    return std::unexpected(bad_argument_text(
        key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
}

template <typename T>
std::expected<T, std::string> read_unsigned(const CommandCall& call, std::string_view key,
                                            std::string_view name) {
    auto value = find_value(call, key);
    if (!value) return std::unexpected(value.error());
    const ordered_json& json = **value;
    if (json.is_number_unsigned()) {
        auto number = json.get<std::uint64_t>();
        // 70000 for u16 exceeds 65535 and answers "invalid value: integer `70000`, expected u16".
        if (number <= std::numeric_limits<T>::max()) return static_cast<T>(number);
        return std::unexpected(bad_argument_text(
            key, call.name, fmt::format("invalid value: integer `{}`, expected {}", number, name)));
    }
    // -1 answers "invalid value: integer `-1`, expected u32". Floats, even 3.0, fall through to
    // the type error below.
    if (json.is_number_integer()) {  // only negative integers land here
        return std::unexpected(
            bad_argument_text(key, call.name,
                              fmt::format("invalid value: integer `{}`, expected {}",
                                          json.get<std::int64_t>(), name)));
    }
    return std::unexpected(bad_argument_text(key, call.name, invalid_type(json, name)));
}

}  // namespace

template <>
std::expected<std::string, std::string> read_arg<std::string>(const CommandCall& call,
                                                              std::string_view key) {
    auto value = find_value(call, key);
    if (!value) return std::unexpected(value.error());
    // Only a JSON string is accepted; a number such as 5 is not turned into text.
    if (!(*value)->is_string())
        return std::unexpected(
            bad_argument_text(key, call.name, invalid_type(**value, "a string")));
    return (*value)->get<std::string>();
}

template <>
std::expected<std::uint16_t, std::string> read_arg<std::uint16_t>(const CommandCall& call,
                                                                  std::string_view key) {
    return read_unsigned<std::uint16_t>(call, key, "u16");
}

template <>
std::expected<std::uint32_t, std::string> read_arg<std::uint32_t>(const CommandCall& call,
                                                                  std::string_view key) {
    return read_unsigned<std::uint32_t>(call, key, "u32");
}

template <>
std::expected<bool, std::string> read_arg<bool>(const CommandCall& call, std::string_view key) {
    auto value = find_value(call, key);
    if (!value) return std::unexpected(value.error());
    // Strict: 0 and 1 are refused, and only true and false pass.
    if (!(*value)->is_boolean())
        return std::unexpected(
            bad_argument_text(key, call.name, invalid_type(**value, "a boolean")));
    return (*value)->get<bool>();
}

template <>
std::expected<std::vector<std::string>, std::string> read_arg<std::vector<std::string>>(
    const CommandCall& call, std::string_view key) {
    auto value = find_value(call, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array())
        return std::unexpected(
            bad_argument_text(key, call.name, invalid_type(**value, "a sequence")));
    std::vector<std::string> items;
    // One non-string element fails the whole read, with a text naming that element, not its
    // position; an empty array answers an empty list.
    for (const auto& item : **value) {
        if (!item.is_string())
            return std::unexpected(
                bad_argument_text(key, call.name, invalid_type(item, "a string")));
        items.push_back(item.get<std::string>());
    }
    return items;
}

services::ConnectionValues ArgReader::connection() {
    // All four keys are read even after one fails, and the results go into ConnectionValues
    // without being checked here.
    auto host = read<std::string>("host");
    auto port = read<std::uint16_t>("port");
    auto user = read<std::string>("user");
    auto password = read<std::string>("password");
    return {std::move(host), port, std::move(user), std::move(password)};
}

}  // namespace tarnwick::commands
