#include "app/run_app.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/setup.h"
#include "app/tray.h"
#include "app/window_event.h"
#include "commands/table.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace tarnwick {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

int startup_failure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return 101;
}

}  // namespace

bool scan_minimized_switch(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--minimized") return true;
    }
    return false;
}

int run_app(const std::vector<std::string>& args, const shell::BuilderFactory& make_builder,
            const ConfigFactory& make_config) {
    bool started_minimized = scan_minimized_switch(args);

    auto builder = make_builder();
    // Declared before the application, so it outlives everything that holds it by reference.
    AppSettings settings;
    settings.started_minimized.store(started_minimized);
    builder->manage(settings);

    builder->add_notifications();
    builder->add_sql_bridge();
    builder->add_opener();
    builder->add_dialogs();
    builder->add_single_instance(on_second_instance);
    builder->add_autostart({"--minimized"});

    builder->on_setup(setup_app);
    builder->on_window_event(on_window_event);
    builder->on_invoke(invoke_handler);

    // The record is large and built by deeply nested code; it gets a thread with a big stack.
    std::shared_ptr<const shell::AppContext> config;
    bool config_failed = false;
    auto joined = platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK, [&] {
        try {
            config = make_config();
        } catch (...) {
            config_failed = true;
        }
    });
    if (!joined)
        return startup_failure("unable to create thread with 8MiB stack: " + joined.error());
    if (config_failed || !config)
        return startup_failure("the generated configuration failed during creation");

    // Every store path is joined to this folder; a relative one would follow the working folder.
    if (auto data_dir = platform::app_data_dir(APP_IDENTIFIER); !data_dir)
        return startup_failure("Failed to get app data dir: " + data_dir.error());

    auto app = builder->build(std::move(config));
    if (!app) return startup_failure("error while building the application: " + app.error());
    // A launch that handed over to the running instance ends inside build. The desktop shell
    // ends the process inside run, without tearing down workers that may still run commands.
    return (*app)->run();
}

}  // namespace tarnwick
