#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

enum class RegistryHive { current_user, local_machine };

// Read opens an existing key; full opens it for writing too and creates it (and the keys above
// it) when missing.
enum class RegistryAccess { read, full };

// The Windows type codes of registry values. Values of any other code are kept as stored.
enum class RegistryType : std::uint32_t {
    none = 0,
    string = 1,         // REG_SZ
    expand_string = 2,  // REG_EXPAND_SZ
    binary = 3,         // REG_BINARY
    dword = 4,          // REG_DWORD
    multi_string = 7,   // REG_MULTI_SZ
    qword = 11,         // REG_QWORD
};

// One value with its type. Texts are UTF-8; which member holds the data follows from `type`:
// `text` for the two string types, `strings` for multi-strings, `number` for a DWORD and `bytes`
// for every other type.
struct RegistryValue {
    RegistryType type = RegistryType::string;
    std::string text;
    std::vector<std::string> strings;
    std::uint32_t number = 0;
    std::vector<unsigned char> bytes;

    [[nodiscard]] static RegistryValue sz(std::string text);
    [[nodiscard]] static RegistryValue expand_sz(std::string text);
    [[nodiscard]] static RegistryValue multi_sz(std::vector<std::string> strings);
    [[nodiscard]] static RegistryValue dword(std::uint32_t number);
    [[nodiscard]] static RegistryValue raw(RegistryType type, std::vector<unsigned char> bytes);

    bool operator==(const RegistryValue&) const = default;
};

// A value read as text: strings as stored (references not expanded), multi-strings joined by line
// feeds, trailing NULs dropped. Nothing for any other type.
[[nodiscard]] std::optional<std::string> registry_text(const RegistryValue& value);

// An open key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, given by its path below the hive
// ("Software\Laragon"). Key and value names are compared ignoring case; the default value is the
// one with the empty name. Every failure is the system's error text.
//
// On Linux each hive is a JSON file in the registry folder of the user's configuration folder
// (see docs/environment.md), replaced whole under a lock: writers lose nothing of one another's
// changes and readers see the old file or the new one, never a part.
class RegistryKey {
  public:
    [[nodiscard]] static std::expected<RegistryKey, std::string> open(RegistryHive hive,
                                                                      std::string_view path,
                                                                      RegistryAccess access);

    // The value of that name, nothing when the key has no such value.
    [[nodiscard]] std::expected<std::optional<RegistryValue>, std::string> value(
        std::string_view name) const;

    // Sets the value, replacing one of the same name in any case (whose spelling is kept). Needs
    // full access.
    [[nodiscard]] std::expected<void, std::string> set_value(std::string_view name,
                                                             const RegistryValue& value);

  private:
    RegistryKey(RegistryHive hive, std::string path, RegistryAccess access)
        : hive_(hive), path_(std::move(path)), access_(access) {}
    RegistryHive hive_;
    std::string path_;
    RegistryAccess access_;
};

}  // namespace tarnwick::platform
