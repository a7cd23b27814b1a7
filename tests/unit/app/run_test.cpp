/*
 * Tests run_app, the start-up sequence, by giving it a builder factory whose builders write every
 * call into one shared Recorded, together with a factory for the configuration. RecordingBuilder
 * logs a step name for each registration, keeps the settings and the minimized flag as they were
 * at manage, and keeps the autostart arguments and the configuration. It then either fails build
 * with a set text or returns a RecordingApp that logs "run" and returns a set code. The tests
 * check the order of the steps, that the exit code passes through, the --minimized switch, the
 * stack size used to build the configuration, and how start-up failures end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/run_app.h"
#include "shell/app_config.h"

namespace tarnwick {
namespace {

using Log = std::vector<std::string>;

// Shared sink for the builder and the app: both hold references to it, so it must outlive the
// run_app call.
struct Recorded {
    Log steps;
    // Points at the settings object that manage received; the test does not own it.
    AppSettings* settings = nullptr;
    // Snapshot of the flag taken inside manage, so a test sees the value the shell first saw
    // rather than any later one.
    bool started_minimized = false;
    std::vector<std::string> autostart_args;
    // Set by build before it decides to fail, so the configuration is kept on the failing path
    // too.
    std::shared_ptr<const shell::AppContext> config;
};

class RecordingApp final : public shell::RunningApp {
  public:
    RecordingApp(Recorded& recorded, int code) : recorded_(recorded), code_(code) {}
    int run() override {
        recorded_.steps.push_back("run");
        return code_;
    }

  private:
    Recorded& recorded_;
    int code_;
};

// Each override appends a step name. Overrides that take a handler log a different name when the
// handler is empty, so the log also shows whether run_app passed a real handler.
class RecordingBuilder final : public shell::AppBuilder {
  public:
    RecordingBuilder(Recorded& recorded, std::optional<std::string> build_failure, int code)
        : recorded_(recorded), build_failure_(std::move(build_failure)), code_(code) {}
    void manage(AppSettings& settings) override {
        recorded_.settings = &settings;
        recorded_.started_minimized = settings.started_minimized.load();
        step("manage");
    }
    void add_notifications() override { step("notifications"); }
    void add_sql_bridge() override { step("sql"); }
    void add_opener() override { step("opener"); }
    void add_dialogs() override { step("dialogs"); }
    void add_single_instance(shell::SecondInstanceHandler handler) override {
        step(handler ? "single_instance" : "single_instance without handler");
    }
    void add_autostart(std::vector<std::string> args) override {
        recorded_.autostart_args = std::move(args);
        step("autostart");
    }
    void on_setup(shell::SetupHandler handler) override { step(handler ? "setup" : "no setup"); }
    void on_window_event(shell::WindowEventHandler handler) override {
        step(handler ? "window_event" : "no window_event");
    }
    void on_invoke(shell::InvokeHandler handler) override {
        step(handler ? "invoke" : "no invoke");
    }
    // Logs the step and keeps the configuration first, then returns the failure text as unexpected
    // if one was set, or an app that shares the same Recorded and code.
    std::expected<std::unique_ptr<shell::RunningApp>, std::string> build(
        std::shared_ptr<const shell::AppContext> config) override {
        step("build");
        recorded_.config = std::move(config);
        if (build_failure_) return std::unexpected(*build_failure_);
        return std::make_unique<RecordingApp>(recorded_, code_);
    }

  private:
    void step(const std::string& name) { recorded_.steps.push_back(name); }
    Recorded& recorded_;
    std::optional<std::string> build_failure_;
    int code_;
};

// Captures recorded by reference and failure and code by copy, so every builder it makes writes
// into the same Recorded.
shell::BuilderFactory factory(Recorded& recorded, std::optional<std::string> failure = {},
                              int code = 0) {
    return [&recorded, failure, code] {
        return std::make_unique<RecordingBuilder>(recorded, failure, code);
    };
}

// The product name marks this context, so a test can confirm that the object reaching build is the
// one this factory made.
ConfigFactory good_config() {
    return [] {
        auto context = std::make_shared<shell::AppContext>();
        context->identity.product_name = "Tarnwick";
        return std::shared_ptr<const shell::AppContext>(context);
    };
}

// The 7 returned by RecordingApp::run must come back unchanged as run_app's result. With no
// --minimized argument the flag stays false, yet autostart is still registered with --minimized.
TEST(Run, RegistersEverythingInOrderThenRuns) {
    Recorded recorded;
    int code = run_app({"/usr/bin/tarnwick"}, factory(recorded, {}, 7), good_config());
    EXPECT_EQ(code, 7);
    EXPECT_EQ(recorded.steps,
              (Log{"manage", "notifications", "sql", "opener", "dialogs", "single_instance",
                   "autostart", "setup", "window_event", "invoke", "build", "run"}));
    EXPECT_EQ(recorded.autostart_args, (std::vector<std::string>{"--minimized"}));
    EXPECT_FALSE(recorded.started_minimized);
    ASSERT_TRUE(recorded.config);
    EXPECT_EQ(recorded.config->identity.product_name, "Tarnwick");
}

// The flag is already true inside manage, so the switch must be read before the builder receives
// the settings.
TEST(Run, TheSwitchIsSetBeforeTheShellSeesTheSettings) {
    Recorded recorded;
    EXPECT_EQ(run_app({"/usr/bin/tarnwick", "--minimized"}, factory(recorded), good_config()), 0);
    EXPECT_TRUE(recorded.started_minimized);
}

// Reads the stack size of whichever thread calls the config factory, using pthread_getattr_np. It
// must be at least 8 * 1024 * 1024 = 8388608 bytes.
TEST(Run, ConfigurationBuiltOnABigStack) {
    Recorded recorded;
    std::size_t stack = 0;
    ConfigFactory measuring = [&stack] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        return std::make_shared<const shell::AppContext>();
    };
    EXPECT_EQ(run_app({"tarnwick"}, factory(recorded), measuring), 0);
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

// Both a throwing config factory and a failing build must give code 101 and exactly one line on
// stderr, and the app must never run.
TEST(Run, StartUpFailuresEndWith101AndTheirText) {
    struct Case {
        std::string name;
        ConfigFactory config;
        std::optional<std::string> build_failure;
        std::string text;
    };
    const std::vector<Case> cases{
        {"config throws",
         []() -> std::shared_ptr<const shell::AppContext> { throw std::runtime_error("boom"); },
         {},
         "the generated configuration failed during creation"},
        {"build fails", good_config(), "cannot open display",
         "error while building the application: cannot open display"},
    };
    for (const auto& c : cases) {
        Recorded recorded;
        // Capture covers only the run_app call, so the captured text is exactly what start-up
        // wrote.
        testing::internal::CaptureStderr();
        int code = run_app({"tarnwick"}, factory(recorded, c.build_failure), c.config);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101) << c.name;
        EXPECT_EQ(err, c.text + "\n") << c.name;
        // No "run" step means the failure stopped start-up before RecordingApp::run was called.
        EXPECT_EQ(std::count(recorded.steps.begin(), recorded.steps.end(), "run"), 0) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick
