#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"

namespace tarnwick::shell {

struct AppContext;

using SetupHandler = std::function<std::expected<void, std::string>(AppHandle&)>;
using WindowEventHandler = std::function<void(AppHandle&, Window&, WindowEvent&)>;
using InvokeHandler = std::function<bool(CommandCall&, AppHandle&)>;
using SecondInstanceHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

// A built application, ready to run its event loop on the main thread.
class RunningApp {
  public:
    virtual ~RunningApp() = default;
    // Runs the event loop until the program is asked to end; answers the exit code. The loop
    // first creates the windows of the configuration, hidden, then calls the setup hook.
    [[nodiscard]] virtual int run() = 0;
};

// The desktop shell's builder. Services are initialised by `build` in the order in which they
// were added; the single-instance guard may end the process there with exit code 0.
class AppBuilder {
  public:
    virtual ~AppBuilder() = default;
    // The one settings instance handed to handlers and commands; must outlive the application.
    virtual void manage(AppSettings& settings) = 0;
    virtual void add_notifications() = 0;
    virtual void add_sql_bridge() = 0;
    virtual void add_opener() = 0;
    virtual void add_dialogs() = 0;
    virtual void add_single_instance(SecondInstanceHandler on_second_instance) = 0;
    virtual void add_autostart(std::vector<std::string> launch_args) = 0;
    virtual void on_setup(SetupHandler handler) = 0;
    virtual void on_window_event(WindowEventHandler handler) = 0;
    virtual void on_invoke(InvokeHandler handler) = 0;
    // The error is the reason the application could not be built.
    [[nodiscard]] virtual std::expected<std::unique_ptr<RunningApp>, std::string> build(
        std::shared_ptr<const AppContext> config) = 0;
};

// Creates a builder with the shell's defaults (this draws the per-process invoke key).
using BuilderFactory = std::function<std::unique_ptr<AppBuilder>()>;

}  // namespace tarnwick::shell
