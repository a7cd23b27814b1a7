/*
 * Records the services and handlers an app asks for, in call order, and turns them into a running
 * GTK shell in build. build checks that settings and a permission table exist, initialises GTK,
 * finds the app data directory, then constructs each requested service in the recorded order. A
 * single-instance request that hands the launch to a running instance ends the build early with an
 * app that exits with 0, and services already made are discarded. The dialog service finds parent
 * windows through a shared slot that is filled only after the ShellApp exists, so lookups made
 * before then answer null.
 */
#include "shell/gtk/app_builder.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/paths.h"
#include "shell/gtk/shell_app.h"

namespace tarnwick::shell::gtk {

namespace {

// order_ keeps one entry per add_ call, so asking twice builds the service twice and the later one
// replaces the earlier in Services.
enum class Service { notifications, sql, opener, dialogs, single_instance, autostart };

// What a launch that handed over to the running instance runs: nothing, exit code 0.
class HandedOver final : public RunningApp {
  public:
    int run() override { return 0; }
};

class GtkAppBuilder final : public AppBuilder {
  public:
    // Only the address is kept: ShellApp receives these settings by reference, so they must
    // outlive the running app.
    void manage(AppSettings& settings) override { settings_ = &settings; }
    void add_notifications() override { order_.push_back(Service::notifications); }
    void add_sql_bridge() override { order_.push_back(Service::sql); }
    void add_opener() override { order_.push_back(Service::opener); }
    void add_dialogs() override { order_.push_back(Service::dialogs); }
    void add_single_instance(SecondInstanceHandler handler) override {
        on_second_instance_ = std::move(handler);
        order_.push_back(Service::single_instance);
    }
    void add_autostart(std::vector<std::string> args) override {
        autostart_args_ = std::move(args);
        order_.push_back(Service::autostart);
    }
    void on_setup(SetupHandler handler) override { handlers_.setup = std::move(handler); }
    void on_window_event(WindowEventHandler handler) override {
        handlers_.window_event = std::move(handler);
    }
    void on_invoke(InvokeHandler handler) override { handlers_.invoke = std::move(handler); }

    // Each failure answers a text and builds nothing. The early returns come before GTK, the data
    // directory or any service is touched.
    std::expected<std::unique_ptr<RunningApp>, std::string> build(
        std::shared_ptr<const AppContext> config) override {
        if (settings_ == nullptr)
            return std::unexpected(std::string("no settings were registered"));
        if (!config || config->permissions == nullptr) {
            return std::unexpected(std::string("the configuration has no permission table"));
        }
        // Null argc and argv leave GTK no command line to read. The check fails chiefly when no
        // display connection can be made, so the message names DISPLAY, or an empty name when it
        // is unset.
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* display = std::getenv("DISPLAY");
            return std::unexpected(
                fmt::format("cannot open the display \"{}\"", display ? display : ""));
        }
        const auto& identity = config->identity;
        auto found_data_dir = platform::app_data_dir(identity.identifier);
        if (!found_data_dir)
            return std::unexpected("Failed to get app data dir: " + found_data_dir.error());
        const auto& data_dir = *found_data_dir;
        // Starts null. The dialogs' lambda copies this shared pointer, so it sees the ShellApp
        // address that is stored right after construction.
        auto app_slot = std::make_shared<ShellApp*>(nullptr);

        Services services;
        for (Service service : order_) {
            switch (service) {
                case Service::notifications:
                    services.notifier = std::make_unique<Notifier>(identity.product_name);
                    break;
                case Service::sql:
                    services.sql = std::make_unique<SqlBridge>(data_dir);
                    break;
                case Service::opener:
                    // The pages open no addresses; the allowed opener names answer "not supported".
                    break;
                case Service::dialogs:
                    services.dialogs = std::make_unique<FileDialogs>(
                        [app_slot](std::string_view label) -> GtkWindow* {
                            ShellWindow* window =
                                *app_slot ? (*app_slot)->live_window(label) : nullptr;
                            return window != nullptr ? window->gtk_window() : nullptr;
                        });
                    break;
                // acquire answers an error, a guard that tests false when a running instance took
                // over this launch, or a guard that this process then keeps.
                case Service::single_instance: {
                    auto path = platform::single_instance_socket_path(identity.identifier);
                    if (!path) return std::unexpected(path.error());
                    auto guard =
                        platform::SingleInstanceGuard::acquire(*path, platform::current_launch());
                    if (!guard) return std::unexpected(guard.error());
                    // The handed-over app's run answers 0 without showing a window.
                    if (!*guard) return std::unique_ptr<RunningApp>(std::make_unique<HandedOver>());
                    services.instance_guard = std::move(*guard);
                    services.on_second_instance = on_second_instance_;
                    break;
                }
                case Service::autostart: {
                    // Without its own path the program still runs; only enabling the entry fails.
                    auto executable = platform::current_executable();
                    // A missing executable path becomes an empty path here rather than a failure.
                    services.autostart = platform::AutostartEntry{
                        identity.identifier, identity.product_name,
                        executable.value_or(std::filesystem::path()), autostart_args_};
                    break;
                }
            }
        }
        // The handlers are copied, so the builder keeps its own; the configuration and services
        // are moved into the app.
        auto app = std::make_unique<ShellApp>(*settings_, std::move(config), data_dir,
                                              std::move(services), handlers_);
        *app_slot = app.get();
        return std::unique_ptr<RunningApp>(std::move(app));
    }

  private:
    AppSettings* settings_ = nullptr;
    std::vector<Service> order_;
    SecondInstanceHandler on_second_instance_;
    std::vector<std::string> autostart_args_;
    Handlers handlers_;
};

}  // namespace

std::unique_ptr<AppBuilder> make_builder() { return std::make_unique<GtkAppBuilder>(); }

}  // namespace tarnwick::shell::gtk
