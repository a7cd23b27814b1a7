/*
 * Declares ShellApp, which implements both AppHandle and RunningApp over one set of members: the
 * services and handlers it is given, its own runtime, event hub and page bridge, the raw web
 * context and icon, the tray, and a map of windows by label. Window state and monitor state each
 * sit beside their own mutex. The loop flag and the exit code are atomics, so they can be touched
 * from more than one thread. Members are destroyed in reverse order of declaration, so the
 * instance listener goes first and the services go after the runtime, bridge, tray and windows.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/autostart.h"
#include "platform/single_instance.h"
#include "runtime/runtime.h"
#include "shell/app_config.h"
#include "shell/bridge.h"
#include "shell/builder.h"
#include "shell/events.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/instance_listener.h"
#include "shell/gtk/notifier.h"
#include "shell/gtk/shell_window.h"
#include "shell/gtk/status_tray.h"
#include "shell/sql_bridge.h"

namespace tarnwick::shell::gtk {

// The services, initialised by the builder in the order they were registered.
struct Services {
    // Each service is held through its own unique_ptr and is destroyed with the app.
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<SqlBridge> sql;
    std::unique_ptr<FileDialogs> dialogs;
    std::unique_ptr<platform::SingleInstanceGuard> instance_guard;
    SecondInstanceHandler on_second_instance;
    std::optional<platform::AutostartEntry> autostart;
};

struct Handlers {
    SetupHandler setup;
    WindowEventHandler window_event;
    InvokeHandler invoke;
};

// The running desktop application: both windows over one web context, the tray, the page
// bridge and the event loop.
class ShellApp final : public AppHandle, public RunningApp {
  public:
    // Keeps `settings` by reference, so the settings object must outlive the app; the services and
    // handlers are taken by value.
    ShellApp(AppSettings& settings, std::shared_ptr<const AppContext> config,
             std::filesystem::path data_dir, Services services, Handlers handlers);
    ~ShellApp() override;

    runtime::Runtime& runtime() override { return runtime_; }
    AppSettings& settings() override { return settings_; }
    // Returns a copy of the path, not a reference to the member.
    std::filesystem::path app_data_dir() override { return data_dir_; }
    Window* window(std::string_view label) override;
    std::optional<MonitorInfo> primary_monitor() override;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    std::expected<void, std::string> add_tray_icon(TrayIconSpec spec) override;
    std::expected<void, std::string> set_tray_item_text(std::string_view item_id,
                                                        const std::string& text) override;
    bool request_exit(int code) override;
    void exit_now(int code) override;
    std::expected<void, std::string> notify(const std::string& title,
                                            const std::string& body) override;

    // Runs the loop; the process ends here, with the loop's exit code.
    int run() override;

    // Main thread: GTK's view of the window of a label, or null.
    [[nodiscard]] ShellWindow* live_window(std::string_view label);

  private:
    void start();
    void create_window(const WindowConfig& config);
    void refresh_monitor();
    void accept_second_instances();
    void on_window_destroyed(ShellWindow& window);
    // Marked [[noreturn]], so callers may rely on control never coming back from it.
    [[noreturn]] void end_process(int code);

    // GLib signals take plain function pointers, so these callbacks are static and reach an object
    // only through their `data` argument.
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);

    AppSettings& settings_;
    std::shared_ptr<const AppContext> config_;
    std::filesystem::path data_dir_;
    Services services_;
    Handlers handlers_;
    runtime::Runtime runtime_;
    EventHub events_;
    std::unique_ptr<PageBridge> bridge_;

    // Raw GObject pointers that start null.
    WebKitWebContext* web_context_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::unique_ptr<StatusTray> tray_;

    std::mutex windows_mutex_;
    // std::less<> lets find take a std::string_view label without building a std::string first.
    std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;

    std::mutex monitor_mutex_;
    std::optional<MonitorInfo> monitor_;

    // Atomics, so a value written on one thread can be read on another without taking either
    // mutex.
    std::atomic<bool> loop_running_{false};
    std::atomic<int> exit_code_{0};
    // Declared last, so it is the first member destroyed.
    std::unique_ptr<InstanceListener> instance_listener_;
};

}  // namespace tarnwick::shell::gtk
