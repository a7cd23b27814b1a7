#include "serve.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <signal.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands/installer.h"
#include "commands/table.h"
#include "commands/task.h"
#include "host/app.h"
#include "platform/paths.h"
#include "runtime/runtime.h"
#include "services/scheduler/pass.h"
#include "services/scheduler/scheduler.h"
#include "services/scheduler/status.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/permissions.h"
#include "shell/same_secret.h"
#include "shell/sql_bridge.h"

namespace tarnwick::testhost {

namespace {

using nlohmann::ordered_json;

// Set by the asset route and read back by the pre-routing check when a request carries no token
// query.
constexpr const char* TOKEN_COOKIE = "tarnwick_token";

// DIR stands for the per-user app-data root; events go to the pages' event streams.
class ServeApp final : public AppHandle {
  public:
    ServeApp(std::filesystem::path data_root, shell::EventHub& events)
        : data_root_(std::move(data_root)), events_(events) {}
    runtime::Runtime& runtime() override { return runtime_; }
    AppSettings& settings() override { return settings_; }
    // Events go to the hub, whose sinks include one for each open /events stream.
    void emit(std::string_view event, const ordered_json& payload) override {
        events_.emit(event, payload);
    }
    // The data root stands for the per-user folder, so the app's own folder is the APP_IDENTIFIER
    // folder below it.
    std::filesystem::path app_data_dir() override { return data_root_ / APP_IDENTIFIER; }

  private:
    std::filesystem::path data_root_;
    shell::EventHub& events_;
    runtime::Runtime runtime_;
    AppSettings settings_;
};

// `start_one_click_install` in the program's environment, but taking any installer without a
// signature check: with --accept-any-signature, browser tests run a whole install with a
// stand-in installer script, which no Authenticode signature can cover. Each skipped check is
// recorded.
void start_install_accepting_any_signature(CommandCall& call, AppHandle& app) {
    // Starts from the machine's installer environment and replaces only the signature check.
    auto environment = commands::machine_installer_environment(app);
    environment.verify_signature = [](const std::filesystem::path& file) {
        // Printed on standard error so a test log shows each install that skipped the check.
        std::fprintf(stderr, "installer signature accepted without a check: %s\n", file.c_str());
        return true;
    };
    commands::start_install_in(call, app, std::move(environment));
}

// The program's command table, with the install taken as above; run as the table runs it, as a
// task on the runtime's workers.
bool invoke_accepting_any_signature(CommandCall& call, AppHandle& app) {
    // Every other command goes through the normal table unchanged.
    if (call.name != "start_one_click_install") return invoke_handler(call, app);
    // The call is reported as found; command_task runs the replacement the way the table runs its
    // commands.
    commands::command_task(call, app, start_install_accepting_any_signature);
    return true;
}

// One page's event stream: what the hub sent, waiting to be written.
struct Stream {
    std::mutex mutex;
    // Notified for each new line and on close, so the provider need not wait out its full timeout.
    std::condition_variable ready;
    // Events already turned into JSON text, oldest first, not yet written to the page.
    std::deque<std::string> lines;
    // Set only by the stopper thread under the mutex; once true, the provider ends the response on
    // its next turn.
    bool closed = false;
};

std::string random_token() {
    // 24 random bytes become 48 lowercase hex characters, high nibble first; e.g. byte 0xa7 gives
    // "a7"; an empty result tells the caller the random source failed.
    std::array<unsigned char, 24> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    std::string token;
    for (auto byte : bytes) {
        constexpr const char* HEX = "0123456789abcdef";
        token.push_back(HEX[byte >> 4]);
        token.push_back(HEX[byte & 15]);
    }
    return token;
}

std::string cookie_value(const httplib::Request& request, std::string_view name) {
    // Splits the header on ';', trims leading spaces and returns the value of the first pair whose
    // name matches exactly; e.g. "a=1; tarnwick_token=xyz" gives "xyz", while "tarnwick_tokenx=1"
    // does not match. No header or no match gives an empty string.
    auto header = request.get_header_value("Cookie");
    std::string_view rest = header;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto part = rest.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // The size test keeps part[name.size()] in range, and requiring '=' there stops a longer
        // name with the same start from matching.
        if (part.size() > name.size() && part.substr(0, name.size()) == name &&
            part[name.size()] == '=') {
            return std::string(part.substr(name.size() + 1));
        }
        // Without the break, end + 1 would wrap to 0 on npos and the loop would never end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

void send_json(httplib::Response& response, const std::string& body) {
    // no-store keeps the browser from reusing an earlier answer.
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "application/json");
}

int usage() {
    std::fprintf(
        stderr,
        "usage: tarnwick-testhost serve --data-dir DIR [--port N] [--accept-any-signature]\n"
        "                               [--setup-config-url URL]\n");
    return 2;
}

}  // namespace

int serve(int argc, char** argv) {
    std::filesystem::path data_root;
    int port = 0;
    bool accept_any_signature = false;
    std::string setup_config_url;
    // argv[1] is the "serve" word; an option whose value is missing falls to the last branch and
    // prints usage.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            data_root = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so "--port abc" fails the range test;
            // with no --port at all, 0 later asks for any free port.
            port = std::atoi(argv[++i]);
            if (port <= 0 || port > 65535) return usage();
        } else if (arg == "--accept-any-signature") {
            accept_any_signature = true;
        } else if (arg == "--setup-config-url" && i + 1 < argc) {
            setup_config_url = argv[++i];
        } else {
            return usage();
        }
    }
    if (data_root.empty()) return usage();
    // Made absolute once so that every later use resolves to the same folder.
    data_root = std::filesystem::absolute(data_root);

    // SIGINT and SIGTERM end the server through one waiting thread, not in a signal handler.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before any thread starts: threads made afterwards, httplib's workers included,
    // inherit the mask, so only the stopper's sigwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    platform::put_tool_folder_first_on_path();
    auto token = random_token();
    if (token.empty()) {
        std::fprintf(stderr, "cannot draw a token from the system's random source\n");
        return 1;
    }

    shell::EventHub events;
    ServeApp app(data_root, events);
    // The SQL bridge is rooted at the same app data folder that commands use.
    shell::SqlBridge sql(app.app_data_dir());
    shell::QueuedDialogs dialogs;
    // With --accept-any-signature the bridge dispatches through the wrapper above, otherwise
    // through the plain table.
    shell::PageBridge bridge(
        {app, accept_any_signature ? invoke_accepting_any_signature : invoke_handler, sql, dialogs,
         events, shell::permission_table(), shell::app_autostart_entry()});

    httplib::Server server;
    // Event streams hold a thread each for as long as their page lives.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };

    // Runs before any route, so every path, assets included, needs the token either in the query
    // or in the cookie; Unhandled lets routing continue, while Handled ends the request with the
    // 403.
    server.set_pre_routing_handler(
        [&token](const httplib::Request& request, httplib::Response& response) {
            auto given = request.has_param("token") ? request.get_param_value("token")
                                                    : cookie_value(request, TOKEN_COOKIE);
            if (shell::same_secret(given, token))
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 403;
            response.set_content("Forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });

    server.Get("/config", [&setup_config_url](const httplib::Request& request,
                                              httplib::Response& response) {
        // Pages that send no label are treated as the main window.
        auto label =
            request.has_param("label") ? request.get_param_value("label") : std::string("main");
        ordered_json config{
            {"label", label}, {"platform", "linux"}, {"pathSeparator", platform::path_separator()}};
        // The installer's tests point the page at their own loopback server.
        if (!setup_config_url.empty()) config["setupConfigUrl"] = setup_config_url;
        // The replace handler keeps invalid UTF-8 in a label from throwing while dumping.
        send_json(response, config.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    });

    server.Post("/invoke", [&bridge](const httplib::Request& request, httplib::Response& response) {
        auto label =
            request.has_param("label") ? request.get_param_value("label") : std::string("main");
        auto body = ordered_json::parse(request.body, nullptr, false);
        // Anything but an object with a string "cmd" gets a 400 with an error answer, and no
        // command runs.
        if (body.is_discarded() || !body.is_object() || !body.contains("cmd") ||
            !body["cmd"].is_string()) {
            response.status = 400;
            return send_json(
                response,
                shell::answer_body(std::unexpected(std::string("expected {\"cmd\", \"args\"}"))));
        }
        // A missing or null "args" becomes {}; any other value is passed on as sent.
        ordered_json args = body.contains("args") && !body["args"].is_null()
                                ? body["args"]
                                : ordered_json::object();
        // The promise cannot be copied, so a shared_ptr lets the answer callback be copied; this
        // worker then blocks in future.get until the command answers, holding its pool thread
        // meanwhile.
        auto answer = std::make_shared<std::promise<Answer>>();
        auto future = answer->get_future();
        bridge.handle_call(label, body["cmd"].get<std::string>(), std::move(args),
                           [answer](Answer value) { answer->set_value(std::move(value)); });
        send_json(response, shell::answer_body(future.get()));
    });

    std::mutex streams_mutex;
    // weak_ptr so the list does not keep ended streams alive; the stopper locks each one that
    // still exists.
    std::vector<std::weak_ptr<Stream>> streams;
    server.Get("/events", [&](const httplib::Request&, httplib::Response& response) {
        auto stream = std::make_shared<Stream>();
        {
            std::lock_guard lock(streams_mutex);
            streams.push_back(stream);
        }
        // The sink captures the stream, keeping it alive while registered; it reparses the hub's
        // text, drops its "kind" field and queues the rest as one JSON line.
        auto sink_id = events.add_sink("http", [stream](const std::string& text) {
            auto event = ordered_json::parse(text, nullptr, false);
            if (event.is_object()) event.erase("kind");
            std::lock_guard lock(stream->mutex);
            stream->lines.push_back(
                event.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
            stream->ready.notify_one();
        });
        response.set_header("Cache-Control", "no-store");
        // The second callback runs when the response ends for any reason and removes the sink, so
        // the hub stops feeding a stream that is gone.
        response.set_chunked_content_provider(
            "text/event-stream",
            [stream, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                std::unique_lock lock(stream->mutex);
                // Wakes now and then to notice a page that went away.
                stream->ready.wait_for(lock, std::chrono::seconds(5), [&stream] {
                    return stream->closed || !stream->lines.empty();
                });
                if (stream->closed) {
                    // done finishes the chunked response, so this worker returns and server.stop
                    // can complete.
                    sink.done();
                    return true;
                }
                std::string chunk;
                // All queued lines leave in one chunk, each as a data message ended by a blank
                // line; e.g. two events give "data: A\n\ndata: B\n\n".
                for (auto& line : stream->lines) chunk += "data: " + line + "\n\n";
                stream->lines.clear();
                // Unlocked before writing, so the sink can keep queuing while the socket write
                // blocks.
                lock.unlock();
                if (chunk.empty()) chunk = ": keep-alive\n\n";
                // Returning false ends the provider, e.g. once the page has closed its connection.
                return sink.is_writable() && sink.write(chunk.data(), chunk.size());
            },
            [&events, sink_id](bool) { events.remove_sink(sink_id); });
    });

    server.Post("/test/dialog-answers", [&dialogs](const httplib::Request& request,
                                                   httplib::Response& response) {
        auto body = ordered_json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("answers") ||
            !body["answers"].is_array()) {
            response.status = 400;
            return send_json(
                response,
                shell::answer_body(std::unexpected(std::string("expected {\"answers\": [...]}"))));
        }
        // Answers are queued in order for the dialogs that commands open later; the reply is the
        // number queued.
        for (const auto& answer : body["answers"]) dialogs.push(answer);
        send_json(response, shell::answer_body(ordered_json(body["answers"].size())));
    });

    server.Post("/test/emit", [&app](const httplib::Request& request, httplib::Response& response) {
        auto body = ordered_json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("event") ||
            !body["event"].is_string()) {
            response.status = 400;
            return send_json(response, shell::answer_body(std::unexpected(
                                           std::string("expected {\"event\", \"payload\"}"))));
        }
        // Sent through the app's emit, the same path command events take, so open pages receive it
        // on /events; a missing payload is sent as null.
        app.emit(body["event"].get<std::string>(),
                 body.contains("payload") ? body["payload"] : ordered_json(nullptr));
        send_json(response, shell::answer_body(ordered_json(nullptr)));
    });

    // One scheduler pass now, as the program's background task makes it every minute: the host's
    // store, the machine's clock and zone, the backup engine. Answers when the pass has ended.
    server.Post("/test/scheduler-pass", [&app](const httplib::Request&,
                                               httplib::Response& response) {
        // A store location that cannot be found, or a store file that does not exist, is answered
        // as an error before any pass starts.
        auto location = services::store_location(app);
        if (!location)
            return send_json(response, shell::answer_body(std::unexpected(location.error())));
        std::error_code error;
        if (!std::filesystem::exists(location->path, error))
            return send_json(response, shell::answer_body(std::unexpected(
                                           std::string("There is no store to run a pass on"))));
        // A fresh PassMemory for each request, so nothing is carried over from an earlier pass.
        services::PassMemory memory;
        auto done = services::pass_over_store(app, location->connection_text,
                                              services::machine_environment(app), memory);
        // Told as the program's loop tells it: the sidebar's widget, the notification.
        services::report_pass(app, done);
        send_json(response, shell::answer_body(done ? Answer(ordered_json(nullptr))
                                                    : Answer(std::unexpected(done.error().text))));
    });

    // Matches any GET path the routes registered earlier did not take, since httplib tries
    // handlers in registration order.
    server.Get(R"(/.*)", [&token](const httplib::Request& request, httplib::Response& response) {
        auto asset = shell::find_asset(shell::packed_front_end(), request.path);
        if (!asset) {
            response.status = 404;
            return response.set_content("Not found", "text/plain");
        }
        // The page's own script and style loads carry no query: the cookie carries the token.
        if (request.has_param("token")) {
            // Only a request carrying the token in its query sets the cookie; HttpOnly hides it
            // from scripts, SameSite=Strict keeps other sites' requests from carrying it, Path=/
            // covers every route.
            response.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + token +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::move(asset->bytes), asset->content_type);
    });

    // Without --port, bind_to_any_port picks a free port and returns it, or a negative value on
    // failure; the chosen number replaces `port` so it is printed below.
    bool bound = port == 0 ? (port = server.bind_to_any_port("127.0.0.1")) > 0
                           : server.bind_to_port("127.0.0.1", port);
    if (!bound) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // The test reads this line to find the server; endl flushes it so a reader on the pipe gets it
    // now.
    std::cout << "http://127.0.0.1:" << port << "/?token=" << token << std::endl;

    // Streams are closed before server.stop so that each provider ends its response at once
    // instead of holding its worker until its next wake.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        {
            std::lock_guard lock(streams_mutex);
            for (auto& weak : streams) {
                if (auto stream = weak.lock()) {
                    std::lock_guard stream_lock(stream->mutex);
                    stream->closed = true;
                    stream->ready.notify_one();
                }
            }
        }
        server.stop();
    });
    // Blocks serving requests until the stopper calls server.stop.
    server.listen_after_bind();
    // Reached after a stop signal: the waiting thread has done its work.
    stopper.join();
    // Runs only after serving has ended, when no request can reach the bridge any more.
    sql.close_all();
    return 0;
}

}  // namespace tarnwick::testhost
