/*
 * Turns page messages into calls and calls into JSON answers. handle_message parses the desktop
 * transport's text, checks its key against the per-process key drawn at construction, and passes
 * the command to handle_call. handle_call routes "plugin:" names to handle_platform and everything
 * else to the registered invoke handler. handle_platform checks the window's permission and then
 * serves the SQL, dialog, event and autostart services. Each path ends by calling its completion
 * callback once, with either a JSON value or an error text.
 */
#include "shell/bridge.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "platform/paths.h"
#include "shell/same_secret.h"

namespace tarnwick::shell {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// Draws 32 random bytes and writes each as two lowercase hex digits, which gives the 64-character
// key that pages must send back.
std::string draw_key() {
    std::array<unsigned char, 32> bytes{};
    // Without randomness there is no way to tell our pages from others: refuse to start.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::fprintf(stderr, "cannot draw the page bridge key from the system's random source\n");
        std::abort();
    }
    std::string key;
    for (auto byte : bytes) key += fmt::format("{:02x}", byte);
    return key;
}

std::string dump(const ordered_json& value) {
    // An indent of -1 writes compact JSON. ensure_ascii false keeps UTF-8 as it is, and the
    // replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Answer fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string answer_text(const ordered_json& id, const Answer& answer) {
    ordered_json text{{"kind", "answer"}, {"id", id}};
    if (answer) {
        text["ok"] = *answer;
    } else {
        text["error"] = answer.error();
    }
    return dump(text);
}

std::string answer_body(const Answer& answer) {
    ordered_json body;
    if (answer) {
        body["ok"] = *answer;
    } else {
        body["error"] = answer.error();
    }
    return dump(body);
}

bool is_app_page_uri(std::string_view uri) {
    constexpr std::string_view ORIGIN = "tarnwick://localhost/";
    // substr clips to the URI's length, so a URI shorter than the origin simply compares unequal.
    return uri.substr(0, ORIGIN.size()) == ORIGIN;
}

PageBridge::PageBridge(BridgeServices services)
    : services_(std::move(services)), key_(draw_key()) {}

std::string PageBridge::page_bootstrap_script(std::string_view label) const {
    ordered_json config{{"transport", "webkit"},
                        {"key", key_},
                        {"label", label},
                        {"platform", "linux"},
                        {"pathSeparator", platform::path_separator()}};
    // The JSON text is a valid script expression; every value in it is escaped by the writer.
    return fmt::format("window.__TARNWICK__ = {};", dump(config));
}

void PageBridge::handle_message(std::string_view label, std::string_view text, Reply reply) {
    auto message = ordered_json::parse(text, nullptr, false);
    // Text that is not a JSON object with an id gets no reply at all, because there is no id to
    // address an answer to.
    if (message.is_discarded() || !message.is_object() || !message.contains("id")) return;
    auto id = message["id"];
    // Every answer to this message goes out as answer_text with this message's id. The lambda owns
    // the reply function and its own copy of the id.
    auto answer = [reply = std::move(reply), id](Answer value) { reply(answer_text(id, value)); };

    if (!message.contains("key") || !message["key"].is_string() ||
        !same_secret(message["key"].get_ref<const std::string&>(), key_)) {
        return answer(fail("the call was refused: it does not carry this program's invoke key"));
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        return answer(fail("the call names no command"));
    }
    // A missing or null args becomes an empty object. Any other non-object args passes through,
    // and handle_platform rejects it for plugin calls.
    ordered_json args = message.contains("args") ? message["args"] : ordered_json::object();
    if (args.is_null()) args = ordered_json::object();
    handle_call(label, message["cmd"].get<std::string>(), std::move(args), std::move(answer));
}

void PageBridge::handle_call(std::string_view label, std::string cmd, ordered_json args,
                             Done done) {
    // Platform commands are routed here and never reach the program's invoke handler.
    if (std::string_view(cmd).substr(0, PLUGIN_PREFIX.size()) == PLUGIN_PREFIX) {
        return handle_platform(label, cmd, args, std::move(done));
    }
    // The responder may be called after this returns (task commands), so it owns `done`.
    auto shared_done = std::make_shared<Done>(std::move(done));
    // Every copy of the responder calls the one Done through the shared pointer, which keeps it
    // alive as long as any copy exists.
    CommandCall call{cmd, std::move(args),
                     [shared_done](Answer answer) { (*shared_done)(std::move(answer)); }};
    // A missing invoke handler counts as not handled. When the handler returns false, the call is
    // answered here with "Command NAME not found".
    bool handled = services_.invoke && services_.invoke(call, services_.app);
    if (!handled) (*shared_done)(fail(command_not_found_text(cmd)));
}

void PageBridge::handle_platform(std::string_view label, std::string_view cmd,
                                 const ordered_json& args, Done done) {
    auto name = cmd.substr(PLUGIN_PREFIX.size());
    // For "plugin:sql|execute", name is "sql|execute", service is "sql" and command is "execute".
    // With no '|', service is the whole name and command is empty.
    auto bar = name.find('|');
    std::string service(name.substr(0, bar));
    std::string command(bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1));
    // The permission check sees the full "plugin:..." name, while the refusal text shows it as
    // "sql.execute", or as the bare name when there is no '|'.
    if (!services_.permissions.is_allowed(label, cmd)) {
        auto shown = bar == std::string_view::npos ? std::string(name)
                                                   : fmt::format("{}.{}", service, command);
        return done(fail(fmt::format("{} not allowed on window \"{}\"", shown, label)));
    }
    if (!args.is_object())
        return done(fail(fmt::format("{}|{} expects an object of arguments", service, command)));

    if (service == "sql") return services_.sql.handle(label, command, args, std::move(done));
    if (service == "dialog" && command == "open") {
        auto options = parse_open_dialog_args(args);
        if (!options) return done(fail(options.error()));
        return services_.dialogs.open(label, *options, std::move(done));
    }
    if (service == "event" && command == "listen") {
        if (!args.contains("event") || !args["event"].is_string()) {
            return done(fail("event|listen expects the event name as \"event\""));
        }
        // Listening only hands out a listener id from the event hub. Unlisten is answered with
        // null and does nothing else.
        return done(ordered_json(services_.events.next_listener_id()));
    }
    if (service == "event" && command == "unlisten") return done(ordered_json(nullptr));
    if (service == "autostart") {
        const auto& entry = services_.autostart;
        if (command == "is_enabled") {
            auto enabled = platform::autostart_is_enabled(entry);
            return done(enabled ? Answer(ordered_json(*enabled)) : fail(enabled.error()));
        }
        if (command == "enable" || command == "disable") {
            auto changed = command == "enable" ? platform::autostart_enable(entry)
                                               : platform::autostart_disable(entry);
            return done(changed ? Answer(ordered_json(nullptr)) : fail(changed.error()));
        }
    }
    // Reached by any unknown service or command, including an autostart command other than
    // is_enabled, enable or disable.
    done(fail(fmt::format("{}|{} is not supported by this shell", service, command)));
}

}  // namespace tarnwick::shell
