#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick {

namespace runtime {
class Runtime;
}

// The in-memory settings shared by the shell's handlers and the commands. Three independent
// flags, each read and written whole without a lock.
struct AppSettings {
    std::atomic<bool> minimize_to_tray{true};
    std::atomic<bool> start_minimized{false};
    std::atomic<bool> started_minimized{false};
};

// What a command reaches of the running application. The desktop shell and the test host each
// provide one.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual runtime::Runtime& runtime() = 0;
    virtual AppSettings& settings() = 0;
};

// One answer of a command: its JSON value or the failure text for the user.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The arguments of a call: a JSON object, or raw bytes (which no page sends).
using Payload = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>;

struct CommandCall {
    std::string name;
    Payload args;
    std::function<void(Answer)> respond;  // called exactly once
};

}  // namespace tarnwick
