#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/scheduler_state.h"
#include "platform/paths.h"

namespace tarnwick {

namespace runtime {
class Runtime;
}

using platform::APP_IDENTIFIER;

// The in-memory settings shared by the shell's handlers and the commands. Three independent
// flags, each read and written whole without a lock.
struct AppSettings {
    std::atomic<bool> minimize_to_tray{true};
    std::atomic<bool> start_minimized{false};
    std::atomic<bool> started_minimized{false};
};

// The result of one window operation: nothing, or the shell's failure text.
using WindowResult = std::expected<void, std::string>;

// A window of the application as commands and handlers reach it. Callable from any thread: the
// desktop backend carries each operation over to the main thread, in the order they were issued.
// An operation on a window that has been closed for good fails.
class Window {
  public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    [[nodiscard]] virtual WindowResult show() = 0;
    [[nodiscard]] virtual WindowResult hide() = 0;
    [[nodiscard]] virtual WindowResult set_focus() = 0;
    [[nodiscard]] virtual WindowResult unminimize() = 0;
    [[nodiscard]] virtual WindowResult maximize() = 0;
    [[nodiscard]] virtual WindowResult unmaximize() = 0;
    [[nodiscard]] virtual WindowResult set_size(double logical_width, double logical_height) = 0;
    // Centres the window on the monitor that holds it.
    [[nodiscard]] virtual WindowResult center() = 0;
    // Asks the window to close, as its close button does; the window-event handler may turn that
    // into hiding it. Delivered asynchronously.
    [[nodiscard]] virtual WindowResult close() = 0;
};

// The primary monitor: physical size in pixels and the scale factor.
struct MonitorInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
};

// A text item of the tray menu.
struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

// One event of the tray icon. A click is reported twice: when the button goes down and up.
struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::down;
};

// What the shell puts into the notification area. The handlers run on the main thread.
struct TrayIconSpec {
    std::string tooltip;
    std::vector<TrayMenuItem> menu;  // in menu order
    bool menu_on_left_click = false;
    std::function<void(std::string_view item_id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

// An event of a window, as the shell reports it to the window-event handler.
struct WindowEvent {
    enum class Kind { close_requested, destroyed, focused, unfocused, other };
    Kind kind = Kind::other;
    // Set by the handler to stop a close request; the window then stays open.
    bool prevent_close = false;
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
    // Callable from any thread; none when the shell knows no monitor.
    virtual std::optional<MonitorInfo> primary_monitor() { return std::nullopt; }
    // Sends an event to every window's pages.
    virtual void emit(std::string_view /*event*/, const nlohmann::ordered_json& /*payload*/) {}
    // The per-user application-data folder of APP_IDENTIFIER, always absolute: a host that cannot
    // find one does not start. Not created here.
    virtual std::filesystem::path app_data_dir() = 0;
    // Puts an icon with its menu into the tray for the life of the program (main thread only).
    [[nodiscard]] virtual std::expected<void, std::string> add_tray_icon(TrayIconSpec /*spec*/) {
        return std::unexpected(std::string("This host has no tray"));
    }
    // Changes the text of one item of the tray menu; callable from any thread.
    [[nodiscard]] virtual std::expected<void, std::string> set_tray_item_text(
        std::string_view /*item_id*/, const std::string& /*text*/) {
        return std::unexpected(std::string("This host has no tray"));
    }
    // Asks the event loop to end the program with `code`; false when the request could not be
    // delivered.
    [[nodiscard]] virtual bool request_exit(int /*code*/) { return false; }
    // Runs the shell's clean-up and ends the process at once with `code`.
    virtual void exit_now(int code);
    // Shows a desktop notification; callable from any thread.
    [[nodiscard]] virtual std::expected<void, std::string> notify(const std::string& /*title*/,
                                                                  const std::string& /*body*/) {
        return std::unexpected(std::string("Notifications are not available in this host"));
    }
    // What the scheduler's passes last came to, kept for the life of the host.
    SchedulerState& scheduler_state() { return scheduler_state_; }

  private:
    SchedulerState scheduler_state_;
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
