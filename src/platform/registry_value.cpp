/*
 * Builds RegistryValue objects with only the member that matches their type filled, the rest left
 * at their defaults, and reads the string types back as one text. Every factory sets `type`
 * itself, so a value made here always keeps the rule that its type picks the member holding its
 * data.
 */
#include <utility>

#include "platform/registry.h"

namespace tarnwick::platform {

namespace {

// Shared by sz and expand_sz, which differ only in the type code they store.
RegistryValue text_value(RegistryType type, std::string text) {
    RegistryValue value;
    value.type = type;
    value.text = std::move(text);
    return value;
}

}  // namespace

RegistryValue RegistryValue::sz(std::string text) {
    return text_value(RegistryType::string, std::move(text));
}

RegistryValue RegistryValue::expand_sz(std::string text) {
    return text_value(RegistryType::expand_string, std::move(text));
}

RegistryValue RegistryValue::multi_sz(std::vector<std::string> strings) {
    RegistryValue value;
    value.type = RegistryType::multi_string;
    value.strings = std::move(strings);
    return value;
}

RegistryValue RegistryValue::dword(std::uint32_t number) {
    RegistryValue value;
    value.type = RegistryType::dword;
    value.number = number;
    return value;
}

RegistryValue RegistryValue::raw(RegistryType type, std::vector<unsigned char> bytes) {
    RegistryValue value;
    value.type = type;
    value.bytes = std::move(bytes);
    return value;
}

// Example: a multi-string of "a", "b\0" becomes "a\nb". Only NULs at the very end of the joined
// text are dropped, so a NUL inside it stays.
std::optional<std::string> registry_text(const RegistryValue& value) {
    std::string text;
    switch (value.type) {
        case RegistryType::string:
        case RegistryType::expand_string:
            text = value.text;
            break;
        case RegistryType::multi_string:
            for (std::size_t i = 0; i < value.strings.size(); ++i) {
                if (i > 0) text += '\n';
                text += value.strings[i];
            }
            break;
        default:
            return std::nullopt;
    }
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace tarnwick::platform
