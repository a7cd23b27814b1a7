/*
 * Runs the GTK desktop shell. ShellApp owns the services, the table of windows by label, one
 * shared WebKit context and the page bridge. run installs signal handlers, schedules start ahead
 * of other work and runs gtk_main. start builds the web context, icon, monitor watch, one window
 * per configured window and the second-instance listener, then calls setup. Window signals reach
 * the app through Binding records, page messages travel from on_script_message to the bridge, and
 * answers and events return to their window on the main thread. Every exit goes through
 * end_process, which ends with _exit, so run never returns normally.
 */
#include "shell/gtk/shell_app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/files.h"
#include "platform/process.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/window_builder.h"

namespace tarnwick::shell::gtk {

namespace {

constexpr const char* APP_ORIGIN = "tarnwick://localhost/";
// Must match the detail in the "script-message-received::tarnwick" signal connected in
// create_window.
constexpr const char* MESSAGE_HANDLER = "tarnwick";

// What a window's signal handlers need to find their way back.
struct Binding {
    ShellApp* app;
    ShellWindow* window;
};

Binding* binding_of(gpointer data) { return static_cast<Binding*>(data); }

// True on the thread that has acquired the default main context, which is the thread running
// gtk_main.
bool on_main_thread_now() { return g_main_context_is_owner(g_main_context_default()); }

// The program icon for windows and tray, from the packed front end when it carries one.
GdkPixbuf* load_icon(const AssetTable& assets) {
    for (const char* key : {"/icon.ico", "/logo.png"}) {
        auto asset = find_asset(assets, key);
        if (!asset) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        bool written =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(asset->bytes.data()),
                                    asset->bytes.size(), nullptr);
        bool closed = gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        // The loader owns its pixbuf, so a reference is taken before the loader is released.
        if (pixbuf != nullptr) g_object_ref(pixbuf);
        g_object_unref(loader);
        if (pixbuf != nullptr) return pixbuf;
    }
    return nullptr;
}

std::vector<std::unique_ptr<Binding>>& bindings() {
    // Bindings are never removed, so the pointer each signal handler received stays valid after
    // its window is destroyed, up to the process's end.
    static std::vector<std::unique_ptr<Binding>> all;
    return all;
}

}  // namespace

ShellApp::ShellApp(AppSettings& settings, std::shared_ptr<const AppContext> config,
                   std::filesystem::path data_dir, Services services, Handlers handlers)
    : settings_(settings),
      config_(std::move(config)),
      data_dir_(std::move(data_dir)),
      services_(std::move(services)),
      handlers_(std::move(handlers)) {
    // Services the builder did not make get defaults: a store in the data directory, an empty
    // autostart entry, and dialogs whose parent lookup uses this app directly.
    if (!services_.sql) services_.sql = std::make_unique<SqlBridge>(app_data_dir());
    if (!services_.autostart) services_.autostart = platform::AutostartEntry{};
    if (!services_.dialogs) {
        services_.dialogs =
            std::make_unique<FileDialogs>([this](std::string_view label) -> GtkWindow* {
                ShellWindow* window = live_window(label);
                return window != nullptr ? window->gtk_window() : nullptr;
            });
    }
    // The bridge keeps references into services_ and events_, so none of these may be replaced
    // after this point.
    bridge_ = std::make_unique<PageBridge>(BridgeServices{
        .app = *this,
        .invoke = handlers_.invoke,
        .sql = *services_.sql,
        .dialogs = *services_.dialogs,
        .events = events_,
        .permissions = *config_->permissions,
        .autostart = *services_.autostart,
    });
}

ShellApp::~ShellApp() {
    if (icon_ != nullptr) g_object_unref(icon_);
    if (web_context_ != nullptr) g_object_unref(web_context_);
}

Window* ShellApp::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    // Destroyed windows stay in the table marked not alive, so an unknown label and a destroyed
    // one both answer null.
    if (found == windows_.end() || !found->second->alive()) return nullptr;
    return found->second.get();
}

ShellWindow* ShellApp::live_window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end() || !found->second->alive()) return nullptr;
    return found->second.get();
}

// Sizes are in device pixels. A 1920x1080 monitor at scale 2 is recorded as 3840x2160 with scale
// 2.0, and a scale below 1 counts as 1.
void ShellApp::refresh_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    // The primary monitor is the one that holds the origin of the desktop.
    GdkMonitor* monitor =
        display != nullptr ? gdk_display_get_monitor_at_point(display, 0, 0) : nullptr;
    std::optional<MonitorInfo> info;
    if (monitor != nullptr) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        if (scale < 1) scale = 1;
        info = MonitorInfo{static_cast<std::uint32_t>(area.width * scale),
                           static_cast<std::uint32_t>(area.height * scale),
                           static_cast<double>(scale)};
    }
    std::lock_guard lock(monitor_mutex_);
    monitor_ = info;
}

std::optional<MonitorInfo> ShellApp::primary_monitor() {
    // GDK is queried only on the main thread. Other threads get the value cached by the last
    // refresh, which is empty until start has run.
    if (on_main_thread_now()) refresh_monitor();
    std::lock_guard lock(monitor_mutex_);
    return monitor_;
}

void ShellApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    events_.emit(event, payload);
}

std::expected<void, std::string> ShellApp::add_tray_icon(TrayIconSpec spec) {
    auto tray = StatusTray::create(std::move(spec), icon_);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

std::expected<void, std::string> ShellApp::set_tray_item_text(std::string_view item_id,
                                                              const std::string& text) {
    // The tray is made on the main thread at start and lives as long as the loop; the change is
    // carried there.
    on_main_thread([this, id = std::string(item_id), text] {
        if (tray_) (void)tray_->set_item_text(id, text);
    });
    return {};
}

// Answers false before run and after the loop ends. The code is stored before the quit is queued,
// and run reads it once gtk_main returns.
bool ShellApp::request_exit(int code) {
    if (!loop_running_) return false;
    exit_code_ = code;
    on_main_thread([] {
        // The level check skips the quit when the loop has already stopped by the time the task
        // runs.
        if (gtk_main_level() > 0) gtk_main_quit();
    });
    return true;
}

// Skips the main loop, but still closes stores and cleans up through end_process.
void ShellApp::exit_now(int code) { end_process(code); }

std::expected<void, std::string> ShellApp::notify(const std::string& title,
                                                  const std::string& body) {
    if (!services_.notifier) return std::unexpected(std::string("Notifications are not available"));
    return services_.notifier->notify(title, body);
}

int ShellApp::run() {
    loop_running_ = true;
    // A session that logs out, or a service manager, asks with SIGTERM: end as the tray's exit
    // does.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // GLib delivers these from the main loop, not from a signal handler, so request_exit runs
        // on the main thread.
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                (void)static_cast<ShellApp*>(data)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    // High priority makes start run before default-priority sources, once gtk_main begins.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            static_cast<ShellApp*>(data)->start();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // Returns only after gtk_main_quit, whether from request_exit, a signal or the last window
    // closing.
    gtk_main();
    loop_running_ = false;
    end_process(exit_code_);
}

// _exit skips static destructors and stdio's own flushing, so the cleanup below and the explicit
// flushes are the only cleanup that happens.
void ShellApp::end_process(int code) {
    // Commands and the scheduler may still run on the workers; nothing waits for them. What must
    // not be lost is closed first: the store connections.
    if (services_.sql) services_.sql->close_all();
    // No tool of ours works on after us, and no password is left in an option file.
    platform::end_running_children();
    platform::remove_transient_files();
    // The listener holds a reference to the guard, so it is released before the guard.
    instance_listener_.reset();
    services_.instance_guard.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// Runs once, on the main thread, as the loop's first task. Windows depend on the web context made
// here, and setup runs only after all windows exist.
void ShellApp::start() {
    auto data_dir = app_data_dir();
    // Made here first, before the web view makes it with the umask's permissions: it holds the
    // store and the pages' local storage.
    (void)platform::create_private_folders(data_dir);
    auto website_data = data_dir / "webview" / "data";
    auto website_cache = data_dir / "webview" / "cache";
    // Both windows share one context, so local storage and its storage events are shared too.
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", website_data.c_str(),
                                        "base-cache-directory", website_cache.c_str(), nullptr);
    // The context takes its own reference to the manager, so this function's reference is dropped
    // at once.
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(web_context_, config_->assets);

    icon_ = load_icon(config_->assets);
    if (icon_ != nullptr) gtk_window_set_default_icon(icon_);

    refresh_monitor();
    if (GdkDisplay* display = gdk_display_get_default()) {
        auto refresh = +[](GdkDisplay*, GdkMonitor*, gpointer data) {
            static_cast<ShellApp*>(data)->refresh_monitor();
        };
        // Keeps the cached monitor current for threads that cannot query GDK.
        g_signal_connect(display, "monitor-added", G_CALLBACK(refresh), this);
        g_signal_connect(display, "monitor-removed", G_CALLBACK(refresh), this);
    }

    for (const auto& config : config_->windows) create_window(config);
    accept_second_instances();

    if (handlers_.setup) {
        // A failed setup ends the process with code 101 directly, without going through the loop.
        if (auto done = handlers_.setup(*this); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            end_process(101);
        }
    }
}

void ShellApp::create_window(const WindowConfig& config) {
    // Each window gets a bootstrap script for its own label. The content manager comes back with a
    // reference that this function drops after connecting to it.
    auto [window, view, content] = build_window(
        config, web_context_, bridge_->page_bootstrap_script(config.label), MESSAGE_HANDLER);
    auto shell_window =
        std::make_unique<ShellWindow>(config.label, window, view, config.width, config.height);
    auto* binding =
        bindings().emplace_back(std::make_unique<Binding>(Binding{this, shell_window.get()})).get();
    g_signal_connect(content, "script-message-received::tarnwick", G_CALLBACK(on_script_message),
                     binding);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), binding);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), binding);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), binding);

    // The sink's id is not kept, and events for a window are carried to the main thread. There the
    // label is looked up again, so a window destroyed in between receives nothing.
    events_.add_sink(config.label, [this, label = config.label](const std::string& text) {
        on_main_thread([this, label, text] {
            if (ShellWindow* target = live_window(label)) target->deliver(text);
        });
    });
    {
        std::lock_guard lock(windows_mutex_);
        // A second window with the same label replaces the earlier entry.
        windows_[config.label] = std::move(shell_window);
    }
    // The window is in the table before its page starts loading, so messages from the page can
    // find it.
    webkit_web_view_load_uri(view, (std::string(APP_ORIGIN) + config.url).c_str());
}

void ShellApp::accept_second_instances() {
    // No guard means single-instance was not requested, and then later launches are not listened
    // for.
    if (!services_.instance_guard) return;
    instance_listener_ = std::make_unique<InstanceListener>(
        *services_.instance_guard, [this](const platform::Launch& launch) {
            if (services_.on_second_instance)
                services_.on_second_instance(*this, launch.args, launch.cwd);
        });
}

// The window_event handler may set prevent_close. Returning TRUE stops GTK from destroying the
// window.
gboolean ShellApp::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* binding = binding_of(data);
    WindowEvent event{.kind = WindowEvent::Kind::close_requested};
    if (binding->app->handlers_.window_event)
        binding->app->handlers_.window_event(*binding->app, *binding->window, event);
    return event.prevent_close ? TRUE : FALSE;
}

void ShellApp::on_destroy(GtkWidget*, gpointer data) {
    auto* binding = binding_of(data);
    binding->app->on_window_destroyed(*binding->window);
}

void ShellApp::on_window_destroyed(ShellWindow& window) {
    // The alive check makes the handling run only once per window.
    if (!window.alive()) return;
    window.mark_destroyed();
    WindowEvent event{.kind = WindowEvent::Kind::destroyed};
    if (handlers_.window_event) handlers_.window_event(*this, window, event);
    bool any_left = false;
    {
        std::lock_guard lock(windows_mutex_);
        // Hidden windows are still alive, so they keep the program running.
        for (const auto& [label, each] : windows_) any_left = any_left || each->alive();
    }
    // The shell's default: the program ends with its last window. A hidden window still counts.
    if (!any_left) (void)request_exit(0);
}

// Only string messages from the app's own pages reach the bridge. Anything else is dropped without
// an answer.
void ShellApp::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
    auto* binding = binding_of(data);
    WebKitWebView* view = binding->window->web_view();
    if (view == nullptr) return;
    // Calls from a page that is not the app's own are dropped unanswered.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_app_page_uri(uri)) {
        std::fprintf(stderr, "Refused a call from a page that is not the app's own: %s\n",
                     uri ? uri : "(none)");
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text != nullptr ? text : "";
    g_free(text);
    ShellApp* app = binding->app;
    std::string label = binding->window->label();
    // The answer may come from any thread. It is carried to the main thread and delivered by
    // label, so a window destroyed meanwhile gets nothing.
    app->bridge_->handle_message(label, message, [app, label](std::string answer) {
        on_main_thread([app, label, answer = std::move(answer)] {
            if (ShellWindow* target = app->live_window(label)) target->deliver(answer);
        });
    });
}

gboolean ShellApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The app opens no windows of its own from its pages.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Other decision types, such as responses, get WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // FALSE lets WebKit go ahead with navigations to the app's own pages; every other target is
    // ignored below.
    if (uri != nullptr && is_app_page_uri(uri)) return FALSE;
    std::fprintf(stderr, "Blocked a navigation away from the app's pages: %s\n",
                 uri ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace tarnwick::shell::gtk
