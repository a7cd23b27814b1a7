#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/app.h"
#include "platform/autostart.h"
#include "shell/builder.h"
#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/permissions.h"
#include "shell/sql_bridge.h"

namespace tarnwick::shell {

// What the bridge reaches; every reference outlives the bridge.
struct BridgeServices {
    AppHandle& app;
    // The command handler registered at start: the program's commands, by name.
    InvokeHandler invoke;
    SqlBridge& sql;
    Dialogs& dialogs;
    EventHub& events;
    const PermissionTable& permissions;
    platform::AutostartEntry autostart;
};

// {"kind":"answer","id":ID,"ok":VALUE} or {"kind":"answer","id":ID,"error":TEXT}.
[[nodiscard]] std::string answer_text(const nlohmann::ordered_json& id, const Answer& answer);

// The answer to a call of a command that no handler took.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

// {"ok":VALUE} or {"error":TEXT}: the HTTP transport's answer body.
[[nodiscard]] std::string answer_body(const Answer& answer);

// True for an address of the app's own pages ("tarnwick://localhost/...").
[[nodiscard]] bool is_app_page_uri(std::string_view uri);

// The native side of the page bridge, shared by the desktop shell and the test host: program
// commands through the registered command handler, platform commands "plugin:{service}|{command}"
// checked against the permission table for the calling window's label.
class PageBridge {
  public:
    using Done = std::function<void(Answer)>;
    using Reply = std::function<void(std::string text)>;

    // Draws the per-process invoke key from the system's CSPRNG.
    explicit PageBridge(BridgeServices services);

    // 64 hex digits, fixed for the life of the bridge.
    [[nodiscard]] const std::string& invoke_key() const { return key_; }

    // The script the desktop shell runs in its own pages before any page script:
    // window.__TARNWICK__ = {transport, key, label, platform, pathSeparator}.
    [[nodiscard]] std::string page_bootstrap_script(std::string_view label) const;

    // Desktop transport. `text` is {key, id, cmd, args}. A message without the right key is
    // refused (answered with an error when it carries an id, dropped when it has none); so is
    // text that is not such an object. `reply` gets answer_text(...) exactly once for an
    // answered message, from whatever thread the answer comes on (a task's, a SQL connection's).
    void handle_message(std::string_view label, std::string_view text, Reply reply);

    // One call after the transport's own check (the HTTP transport checks its token). `done` is
    // called exactly once, possibly on another thread.
    void handle_call(std::string_view label, std::string cmd, nlohmann::ordered_json args,
                     Done done);

  private:
    void handle_platform(std::string_view label, std::string_view cmd,
                         const nlohmann::ordered_json& args, Done done);

    BridgeServices services_;
    std::string key_;
};

}  // namespace tarnwick::shell
