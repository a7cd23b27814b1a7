// Test-only host. `invoke` sends one call through the real command table, with its own settings
// and no windows, and prints the answer as one JSON line; `serve` runs the pages over HTTP, as the
// program tarnwick-testhost-serve beside this one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

#include "commands/table.h"
#include "host/app.h"
#include "platform/paths.h"
#include "runtime/runtime.h"
#include "shell/bridge.h"
#include "support/confinement_switch.h"

namespace {

// Each invoke builds one of these with a fresh runtime and settings, and app_data_dir answers the
// folder it was given.
class TestApp final : public tarnwick::AppHandle {
  public:
    explicit TestApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    tarnwick::runtime::Runtime& runtime() override { return runtime_; }
    tarnwick::AppSettings& settings() override { return settings_; }
    std::filesystem::path app_data_dir() override { return data_dir_; }

  private:
    std::filesystem::path data_dir_;
    tarnwick::runtime::Runtime runtime_;
    tarnwick::AppSettings settings_;
};

// Replaces this process with the serve program (same pid, same arguments).
int exec_serve(char** argv) {
    std::error_code error;
    // /proc/self/exe names the running binary even when it was started through a relative path or
    // a link, so the serve program is looked up beside the real file.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "cannot find this program: %s\n", error.message().c_str());
        return 1;
    }
    // execv passes argv unchanged, so the serve program still sees "serve" as argv[1] and reads
    // its options from argv[2] on.
    std::string serve = (self.parent_path() / "tarnwick-testhost-serve").string();
    ::execv(serve.c_str(), argv);
    // execv returns only when it fails, so reaching this line means the serve program could not
    // start.
    std::fprintf(stderr, "cannot start %s: %s\n", serve.c_str(), std::strerror(errno));
    return 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tarnwick-testhost [--unconfined] invoke NAME 'JSON-ARGS'\n"
                 "       tarnwick-testhost serve --data-dir DIR [--port N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // "serve" is checked before "--unconfined", so that flag applies only to invoke.
    if (argc >= 2 && std::string(argv[1]) == "serve") return exec_serve(argv);
    // As on a system that cannot confine a verification's server.
    if (argc >= 2 && std::string(argv[1]) == "--unconfined") {
        tarnwick::test::switch_confinement_off();
        // Dropping the flag shifts the arguments so the check below sees the same layout with or
        // without it.
        --argc;
        ++argv;
    }
    // Exactly program, "invoke", NAME and the JSON text.
    if (argc != 4 || std::string(argv[1]) != "invoke") return usage();
    tarnwick::platform::put_tool_folder_first_on_path();
    // With no callback and exceptions off, bad JSON gives a discarded value instead of throwing.
    nlohmann::ordered_json args = nlohmann::ordered_json::parse(argv[3], nullptr, false);
    if (args.is_discarded()) {
        std::fprintf(stderr, "the arguments are not JSON\n");
        return 2;
    }

    // The data folder is the platform's per-user location for APP_IDENTIFIER, not an argument.
    auto data_dir = tarnwick::platform::app_data_dir(tarnwick::APP_IDENTIFIER);
    if (!data_dir) {
        std::fprintf(stderr, "Failed to get app data dir: %s\n", data_dir.error().c_str());
        return 101;
    }

    nlohmann::ordered_json line;
    {
        // The scope makes TestApp and its runtime end before the line is printed; the promise is
        // set by the handler's callback, which may run on another thread, and future.get waits for
        // it.
        TestApp app(*data_dir);
        std::promise<tarnwick::Answer> answer;
        auto future = answer.get_future();
        tarnwick::CommandCall call{argv[2], std::move(args), [&answer](tarnwick::Answer value) {
                                       answer.set_value(std::move(value));
                                   }};
        // For an unknown name the callback is never called, so waiting on the future there would
        // never end; the answer is built from the not-found text instead.
        if (!tarnwick::invoke_handler(call, app)) {
            line["error"] = tarnwick::shell::command_not_found_text(argv[2]);
        } else {
            auto value = future.get();
            if (value) {
                line["ok"] = std::move(*value);
            } else {
                line["error"] = value.error();
            }
        }
    }
    // error_handler_t::replace puts a replacement character in for invalid UTF-8 instead of
    // throwing, so raw bytes in an answer still give one line; std::endl flushes it for whoever
    // reads the pipe.
    std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << std::endl;
    return 0;
}
