#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick {

namespace runtime {
class Runtime;
}

// The application's identifier: the name of its per-user folders.
inline constexpr const char* APP_IDENTIFIER = "com.tarnwick.app";

// The in-memory settings shared by the shell's handlers and the commands. Three independent
// flags, each read and written whole without a lock.
struct AppSettings {
    std::atomic<bool> minimize_to_tray{true};
    std::atomic<bool> start_minimized{false};
    std::atomic<bool> started_minimized{false};
};

// A window of the application as commands and handlers reach it. Callable from any thread: the
// desktop backend carries each operation over to the main thread.
class Window {
public:
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void set_size(double logical_width, double logical_height) = 0;
    virtual void center() = 0;
    // Asks the window to close; the window-event handler may turn that into hiding it.
    virtual void close() = 0;
};

// The primary monitor: physical size in pixels and the scale factor.
struct MonitorInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
};

// What a command reaches of the running application. The desktop shell and the test host each
// provide one.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual runtime::Runtime& runtime() = 0;
    virtual AppSettings& settings() = 0;
    // Null when no window of that label exists (any more, or in a host without windows).
    virtual Window* window(std::string_view /*label*/) { return nullptr; }
    virtual std::optional<MonitorInfo> primary_monitor() { return std::nullopt; }
    // Sends an event to every window's pages.
    virtual void emit(std::string_view /*event*/, const nlohmann::ordered_json& /*payload*/) {}
    // The per-user application-data folder of APP_IDENTIFIER (not created here).
    virtual std::filesystem::path app_data_dir();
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
