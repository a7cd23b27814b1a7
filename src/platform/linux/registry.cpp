/*
 * Keeps Windows-style registry keys in one JSON file per hive, under the user's config folder.
 * Each file is an object that maps key paths in normal form to objects of named values, and each
 * value is a two-member type/data object. Key and value names compare ignoring ASCII case. Reads
 * load the file with no lock. Every change goes through change_hive: it takes an exclusive flock
 * on the hive's lock file, loads the hive, applies the change, and rewrites the file only when the
 * change asks for it. A file that fails to parse or validate is reported and never written over.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/app.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace tarnwick::platform {

namespace {

using nlohmann::ordered_json;

std::filesystem::path registry_folder() { return user_config_dir() / APP_IDENTIFIER / "registry"; }

// Any hive other than current_user maps to the local-machine name, so exactly two files can exist.
const char* hive_name(RegistryHive hive) {
    return hive == RegistryHive::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::filesystem::path hive_file(RegistryHive hive) {
    return registry_folder() / (std::string(hive_name(hive)) + ".json");
}

std::string unreadable_text(RegistryHive hive) {
    return fmt::format("The registry file {} cannot be read; it was left unchanged",
                       hive_file(hive).string());
}

// Registry names ignore case. Only ASCII letters are folded; other characters compare exactly.
bool same_name(std::string_view a, std::string_view b) {
    // Equal lengths are required first, so the loop below cannot index past either view.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Adds 32 to ASCII upper case only, so 'K' (75) becomes 'k' (107).
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// "Software\\Laragon" in one spelling: empty parts (doubled or outer backslashes) dropped.
std::string normal_key_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    // The bound is <= so the last part, which has no backslash after it, is still taken. For
    // "\\Software\\\\X\\" this yields "Software\\X".
    while (start <= path.size()) {
        auto end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out += '\\';
            out += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return out;
}

// nlohmann's dump throws type_error on invalid UTF-8, which is what rejects such text.
bool is_utf8(std::string_view text) {
    try {
        (void)ordered_json(std::string(text)).dump();
        return true;
    } catch (const ordered_json::type_error&) {
        return false;
    }
}

constexpr std::string_view HEX = "0123456789abcdef";

// Two lowercase digits per byte, high nibble first: byte 0xA7 becomes "a7".
std::string to_hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        text += HEX[byte >> 4];
        text += HEX[byte & 15];
    }
    return text;
}

std::optional<std::vector<unsigned char>> from_hex(const std::string& text) {
    // Accepts only the lowercase digits to_hex writes; an odd length or any other character gives
    // nullopt. "a7" gives 10*16+7 = 167.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto high = HEX.find(text[i]);
        auto low = HEX.find(text[i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

ordered_json value_to_json(const RegistryValue& value) {
    switch (value.type) {
        case RegistryType::string:
            return {{"type", "REG_SZ"}, {"data", value.text}};
        case RegistryType::expand_string:
            return {{"type", "REG_EXPAND_SZ"}, {"data", value.text}};
        case RegistryType::multi_string:
            return {{"type", "REG_MULTI_SZ"}, {"data", value.strings}};
        case RegistryType::dword:
            return {{"type", "REG_DWORD"}, {"data", value.number}};
        // Any other type is stored under its numeric code, with its bytes as hex text.
        default:
            return {{"type", static_cast<std::uint32_t>(value.type)},
                    {"data", to_hex(value.bytes)}};
    }
}

std::optional<RegistryValue> value_from_json(const ordered_json& json) {
    // Extra members make the value unreadable, so each stored value has exactly one accepted
    // shape.
    if (!json.is_object() || json.size() != 2 || !json.contains("type") || !json.contains("data"))
        return std::nullopt;
    const auto& type = json["type"];
    const auto& data = json["data"];
    if (type.is_string()) {
        auto name = type.get<std::string>();
        if ((name == "REG_SZ" || name == "REG_EXPAND_SZ") && data.is_string()) {
            return name == "REG_SZ" ? RegistryValue::sz(data.get<std::string>())
                                    : RegistryValue::expand_sz(data.get<std::string>());
        }
        if (name == "REG_MULTI_SZ" && data.is_array()) {
            std::vector<std::string> strings;
            for (const auto& item : data) {
                if (!item.is_string()) return std::nullopt;
                strings.push_back(item.get<std::string>());
            }
            return RegistryValue::multi_sz(std::move(strings));
        }
        // A DWORD must be a non-negative JSON integer that fits 32 bits; 4294967296 is rejected.
        if (name == "REG_DWORD" && data.is_number_unsigned() &&
            data.get<std::uint64_t>() <= 0xFFFFFFFFu)
            return RegistryValue::dword(static_cast<std::uint32_t>(data.get<std::uint64_t>()));
        return std::nullopt;
    }
    // A numeric type code must itself fit 32 bits before it is cast to RegistryType.
    if (!type.is_number_unsigned() || type.get<std::uint64_t>() > 0xFFFFFFFFu || !data.is_string())
        return std::nullopt;
    auto code = static_cast<RegistryType>(type.get<std::uint64_t>());
    // The four text and number types always take their own form above.
    if (code == RegistryType::string || code == RegistryType::expand_string ||
        code == RegistryType::multi_string || code == RegistryType::dword)
        return std::nullopt;
    auto bytes = from_hex(data.get<std::string>());
    if (!bytes) return std::nullopt;
    return RegistryValue::raw(code, std::move(*bytes));
}

// A hive as the file holds it: an object of key paths, each an object of values. Anything else
// (or a name given twice in different case) is not a hive this program wrote.
bool is_hive(const ordered_json& hive) {
    if (!hive.is_object()) return false;
    std::vector<std::string> keys;
    for (const auto& [path, values] : hive.items()) {
        // A path stored in any other than normal form, such as "A\\\\B", makes the whole file
        // unreadable.
        if (!values.is_object() || normal_key_path(path) != path) return false;
        // This pairwise check grows with the square of the key count.
        for (const auto& other : keys)
            if (same_name(other, path)) return false;
        keys.push_back(path);
        std::vector<std::string> names;
        for (const auto& [name, value] : values.items()) {
            if (!value_from_json(value)) return false;
            for (const auto& other : names)
                if (same_name(other, name)) return false;
            names.push_back(name);
        }
    }
    return true;
}

enum class Load { loaded, missing, failed };

// The hive's content; a missing file is an empty hive. `error` holds the failure's text.
Load load_hive(RegistryHive hive, ordered_json& out, std::string& error) {
    auto path = hive_file(hive);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as an empty hive. Any other open error fails the load.
        if (errno == ENOENT) {
            out = ordered_json::object();
            return Load::missing;
        }
        error = last_system_error_text();
        return Load::failed;
    }
    std::string text;
    char buffer[16384];
    while (true) {
        auto n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried. A real read error closes the descriptor
        // before the load fails.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = last_system_error_text();
            ::close(fd);
            return Load::failed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Parsing does not throw; a syntax error leaves a discarded value, and that is reported as
    // unreadable.
    out = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (out.is_discarded() || !is_hive(out)) {
        error = unreadable_text(hive);
        return Load::failed;
    }
    return Load::loaded;
}

// The stored spelling of a key path, when the hive has that key.
std::optional<std::string> find_key(const ordered_json& hive, std::string_view path) {
    // A linear scan: it gives the first stored key whose name matches ignoring case.
    for (const auto& [stored, values] : hive.items()) {
        if (same_name(stored, path)) return stored;
    }
    return std::nullopt;
}

// Adds the key and every key above it that is missing; answers the key's stored spelling.
std::string add_key(ordered_json& hive, const std::string& path) {
    std::string stored;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        // Each level is built on the parent's stored spelling, so existing case is kept. If the
        // hive holds "Software", adding "software\\X" finds "Software" and then adds
        // "Software\\X".
        std::string prefix = stored.empty() ? path.substr(start, end - start)
                                            : stored + "\\" + path.substr(start, end - start);
        auto found = find_key(hive, prefix);
        // Only missing levels are added, so keys that exist already keep their values.
        if (!found) hive[prefix] = ordered_json::object();
        stored = found ? *found : prefix;
        start = end + 1;
    }
    return stored;
}

// Holds the hive's lock file locked for one read-change-write.
class HiveLock {
  public:
    static std::expected<HiveLock, std::string> take(RegistryHive hive) {
        auto folder = registry_folder();
        // The registry folder is created before the lock file is opened, because the lock file
        // lives in it.
        if (auto made = create_private_folders(folder); !made) return std::unexpected(made.error());
        // The lock is taken on a separate file, not on the hive file that save_hive replaces.
        auto path = folder / (std::string(hive_name(hive)) + ".lock");
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(last_system_error_text());
        // Waits until the lock is granted, retrying when a signal interrupts. Any other error
        // closes the file and fails.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            auto text = last_system_error_text();
            ::close(fd);
            return std::unexpected(text);
        }
        return HiveLock(fd);
    }
    // The moved-from lock keeps -1, so only one object closes the descriptor and releases the
    // lock.
    HiveLock(HiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    HiveLock& operator=(HiveLock&&) = delete;
    ~HiveLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }

  private:
    explicit HiveLock(int fd) : fd_(fd) {}
    int fd_;
};

std::expected<void, std::string> save_hive(RegistryHive hive, const ordered_json& content) {
    // Written indented by two spaces with a trailing newline, readable only by the owner (0600).
    auto written = replace_file(hive_file(hive), content.dump(2) + "\n", 0600);
    if (!written) return std::unexpected(system_error_text(written.error().error));
    return {};
}

// Runs `change` on the hive under its lock and writes the result when it asks for it. A hive
// that cannot be read is never written over.
template <typename Change>
std::expected<std::string, std::string> change_hive(RegistryHive hive, Change change) {
    auto lock = HiveLock::take(hive);
    if (!lock) return std::unexpected(lock.error());
    ordered_json content;
    std::string error;
    // A missing file continues as an empty hive. A failed load stops before the change runs, so a
    // bad file is never written over.
    if (load_hive(hive, content, error) == Load::failed) return std::unexpected(error);
    bool write = false;
    auto answer = change(content, write);
    // A change that fails leaves the file unwritten, whatever it set in write.
    if (!answer) return answer;
    if (write) {
        auto saved = save_hive(hive, content);
        if (!saved) return std::unexpected(saved.error());
    }
    return answer;
}

}  // namespace

std::expected<RegistryKey, std::string> RegistryKey::open(RegistryHive hive, std::string_view path,
                                                          RegistryAccess access) {
    auto wanted = normal_key_path(path);
    // The path is normalized first, so "\\A\\\\B" and "A\\B" name the same key. Text that is not
    // UTF-8 gives EILSEQ, since it could not be stored as JSON.
    if (!is_utf8(wanted)) return std::unexpected(system_error_text(EILSEQ));
    // Read access only looks the key up, unlocked, and never creates it.
    if (access == RegistryAccess::read) {
        ordered_json content;
        std::string error;
        auto loaded = load_hive(hive, content, error);
        if (loaded == Load::failed) return std::unexpected(error);
        auto stored = find_key(content, wanted);
        if (!stored) return std::unexpected(system_error_text(ENOENT));
        return RegistryKey(hive, *stored, access);
    }
    auto stored = change_hive(
        hive, [&](ordered_json& content, bool& write) -> std::expected<std::string, std::string> {
            if (auto found = find_key(content, wanted)) {
                // Keys above it that went missing come back, as creating the key would make them.
                auto size = content.size();
                auto spelled = add_key(content, *found);
                // A write happens only when levels were added. With "A\\B" stored but "A" missing,
                // add_key adds "A" and the size goes from 1 to 2.
                write = content.size() != size;
                return spelled;
            }
            write = true;
            return add_key(content, wanted);
        });
    if (!stored) return std::unexpected(stored.error());
    return RegistryKey(hive, *stored, access);
}

std::expected<std::optional<RegistryValue>, std::string> RegistryKey::value(
    std::string_view name) const {
    // The file is reloaded on every call, so changes made by other processes since open are seen.
    ordered_json content;
    std::string error;
    if (load_hive(hive_, content, error) == Load::failed) return std::unexpected(error);
    auto stored = find_key(content, path_);
    // The key was deleted since it was opened.
    if (!stored) return std::unexpected(system_error_text(ENOENT));
    // load_hive already checked every value with is_hive, so the conversion here yields a value.
    for (const auto& [stored_name, json] : content[*stored].items()) {
        if (same_name(stored_name, name)) return value_from_json(json);
    }
    // An empty optional means the key exists but has no value of that name.
    return std::optional<RegistryValue>();
}

std::expected<void, std::string> RegistryKey::set_value(std::string_view name,
                                                        const RegistryValue& value) {
    // Only full access may write; a key opened for reading gets EACCES.
    if (access_ != RegistryAccess::full) return std::unexpected(system_error_text(EACCES));
    // Every text that will be stored is checked, including each item of a multi-string, before the
    // lock is taken.
    bool text_ok = is_utf8(name) && is_utf8(value.text);
    for (const auto& item : value.strings) text_ok = text_ok && is_utf8(item);
    if (!text_ok) return std::unexpected(system_error_text(EILSEQ));
    auto done = change_hive(
        hive_, [&](ordered_json& content, bool& write) -> std::expected<std::string, std::string> {
            write = true;
            // add_key recreates the key, and any missing keys above it, if they were deleted since
            // the key was opened.
            auto key = add_key(content, path_);
            auto& values = content[key];
            for (auto& [stored_name, json] : values.items()) {
                if (same_name(stored_name, name)) {
                    // An existing value is replaced under its stored name, so the first spelling
                    // of its case is kept.
                    json = value_to_json(value);
                    return key;
                }
            }
            // A new value is stored under the name exactly as the caller gave it.
            values[std::string(name)] = value_to_json(value);
            return key;
        });
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace tarnwick::platform
