/*
 * Tests the page bridge, which takes window messages and routes each command to a program handler
 * or to a platform service. A message is accepted only with the bridge's invoke key. Platform
 * services (SQL store, dialogs, events, autostart) are checked per window against a permission
 * table. The fixture builds one bridge over a fake app whose data folder and config home both sit
 * in a temporary root, so nothing outside it is written. The message helper sends raw JSON text as
 * a page would and parses the reply text. The call helper goes through handle_call and returns the
 * typed Answer. Reply text, the bootstrap script and page URIs are tested as free functions.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "commands/table.h"
#include "runtime/runtime.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::shell {
namespace {

using nlohmann::ordered_json;

// An AppHandle that returns its own runtime and settings and a fixed data path; the path is not
// created here, so tests can see whether the bridge makes it.
class FakeApp final : public AppHandle {
  public:
    explicit FakeApp(std::filesystem::path data) : data_(std::move(data)) {}
    runtime::Runtime& runtime() override { return runtime_; }
    AppSettings& settings() override { return settings_; }
    std::filesystem::path app_data_dir() override { return data_; }

  private:
    std::filesystem::path data_;
    // Two workers let task commands answer from a thread other than the caller's.
    runtime::Runtime runtime_{{.workers = 2}};
    AppSettings settings_;
};

class PageBridgeTest : public ::testing::Test {
  protected:
    test::TempDir root;
    // Config home points into the temporary root, so the autostart file that enable writes lands
    // under root/config/autostart, where the last test looks for it.
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", (root / "config").string()};
    FakeApp app{root / "data"};
    SqlBridge sql{app.app_data_dir()};
    QueuedDialogs dialogs;
    EventHub events;
    // The autostart entry's id names the .desktop file the autostart calls create; the other
    // bridges in this file pass an empty entry.
    PageBridge bridge{
        {app, invoke_handler, sql, dialogs, events, permission_table(),
         platform::AutostartEntry{
             "com.tarnwick.app", "Tarnwick", "/opt/tarnwick/bin/tarnwick", {"--minimized"}}}};

    // A desktop message as a page sends it; answers the reply text, parsed (null when none came).
    ordered_json message(std::string_view label, const ordered_json& body) {
        // A promise rather than a plain string, because the reply may be set from a runtime worker
        // after handle_message has returned.
        std::promise<std::string> reply;
        auto future = reply.get_future();
        // Set when the callback runs inside handle_message, so the wait below is skipped for
        // answers given at once.
        bool replied = false;
        bridge.handle_message(label, body.dump(), [&](std::string text) {
            replied = true;
            reply.set_value(std::move(text));
        });
        // Every call below answers either at once or from a worker; a dropped message never does.
        if (!replied && future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return nullptr;
        // Parsing throws on reply text that is not JSON, which fails the test instead of hiding a
        // malformed reply.
        return ordered_json::parse(future.get());
    }

    // Skips the key and the JSON text and hands the command straight to handle_call. The returned
    // Answer holds either a JSON value or an error string. It waits with no timeout.
    Answer call(std::string_view label, const std::string& cmd,
                ordered_json args = ordered_json::object()) {
        std::promise<Answer> answer;
        auto future = answer.get_future();
        bridge.handle_call(label, cmd, std::move(args),
                           [&answer](Answer value) { answer.set_value(std::move(value)); });
        return future.get();
    }
};

// Each key is 64 lowercase hex characters, and a second bridge built from the same parts gets a
// different one.
TEST_F(PageBridgeTest, TheKeyIsRandomPerBridge) {
    EXPECT_EQ(bridge.invoke_key().size(), 64U);
    EXPECT_EQ(bridge.invoke_key().find_first_not_of("0123456789abcdef"), std::string::npos);
    PageBridge other{{app, invoke_handler, sql, dialogs, events, permission_table(), {}}};
    EXPECT_NE(other.invoke_key(), bridge.invoke_key());
}

TEST_F(PageBridgeTest, MessagesWithoutTheKeyAreRefused) {
    const auto& key = bridge.invoke_key();
    auto wrong = key;
    // Changing only the first character keeps the length equal, so the key must be compared by
    // content and not just by size.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // The four refused bodies are: no key, a key differing in one character, a 10-character prefix
    // of the key, and a number instead of a string.
    for (const auto& body :
         {ordered_json{{"id", 1}, {"cmd", "ping"}, {"args", ordered_json::object()}},
          ordered_json{{"key", wrong}, {"id", 1}, {"cmd", "ping"}},
          ordered_json{{"key", key.substr(0, 10)}, {"id", 1}, {"cmd", "ping"}},
          ordered_json{{"key", 42}, {"id", 1}, {"cmd", "ping"}}}) {
        auto reply = message("main", body);
        ASSERT_TRUE(reply.is_object()) << body.dump();
        EXPECT_EQ(reply["kind"], "answer");
        // The id is echoed even on refusal, so the page can match the error to its request.
        EXPECT_EQ(reply["id"], 1);
        EXPECT_FALSE(reply.contains("ok")) << body.dump();
        EXPECT_NE(reply.value("error", "").find("invoke key"), std::string::npos);
    }
    auto reply = message(
        "main", {{"key", key}, {"id", 7}, {"cmd", "ping"}, {"args", ordered_json::object()}});
    // The exact text checks the key order kind, id, ok, which ordered_json keeps as inserted.
    EXPECT_EQ(reply.dump(), R"({"kind":"answer","id":7,"ok":"Pong!"})");
}

TEST_F(PageBridgeTest, ProgramCommandsGoThroughTheCommandTable) {
    const auto& key = bridge.invoke_key();
    EXPECT_EQ(message("splash", {{"key", key}, {"id", 1}, {"cmd", "was_started_minimized"}}).dump(),
              R"({"kind":"answer","id":1,"ok":false})");
    // Command names are case sensitive, so "Ping" is unknown while "ping" answers.
    EXPECT_EQ(message("main", {{"key", key}, {"id", 2}, {"cmd", "Ping"}}).dump(),
              R"({"kind":"answer","id":2,"error":"Command Ping not found"})");
    // A task command answers later, from a worker.
    auto task = message(
        "main", {{"key", key}, {"id", 3}, {"cmd", "list_tables"}, {"args", {{"host", "x"}}}});
    EXPECT_EQ(task["error"],
              "invalid args `port` for command `list_tables`: command list_tables missing required "
              "key port");
}

// A handler returning false means it did not take the command, and the bridge then answers "not
// found" itself.
TEST_F(PageBridgeTest, ProgramCommandsRunTheRegisteredHandler) {
    std::vector<std::string> seen;
    PageBridge own{{app,
                    [&seen](CommandCall& call, AppHandle&) {
                        seen.push_back(call.name);
                        if (call.name != "mine") return false;
                        call.respond(ordered_json("handled"));
                        return true;
                    },
                    sql,
                    dialogs,
                    events,
                    permission_table(),
                    {}}};
    // Reads the answer right after handle_call returns; optional::value throws if nothing came,
    // which holds here because this handler responds inline.
    auto ask = [&own](const std::string& cmd) {
        std::optional<Answer> answer;
        own.handle_call("main", cmd, ordered_json::object(),
                        [&answer](Answer value) { answer = std::move(value); });
        return answer.value();
    };
    EXPECT_EQ(ask("mine").value(), "handled");
    // The command table's own names mean nothing to another handler.
    EXPECT_EQ(ask("ping").error(), "Command ping not found");
    // Both names reached the handler, so even an unknown name is offered to it before the bridge
    // answers "not found".
    EXPECT_EQ(seen, (std::vector<std::string>{"mine", "ping"}));
}

TEST_F(PageBridgeTest, PlatformCommandsAreCheckedForTheWindow) {
    struct Case {
        const char* label;
        const char* cmd;
        const char* error;
    };
    // Window refusals name the command as service.command with a dot; the last two cases get a
    // different message that keeps the service|command form.
    const std::vector<Case> cases{
        {"main", "plugin:window|close", "window.close not allowed on window \"main\""},
        {"splash", "plugin:fs|read_file", "fs.read_file not allowed on window \"splash\""},
        {"other", "plugin:sql|load", "sql.load not allowed on window \"other\""},
        {"main", "plugin:nonsense", "nonsense not allowed on window \"main\""},
        {"main", "plugin:menu|new", "menu|new is not supported by this shell"},
        {"splash", "plugin:notification|notify",
         "notification|notify is not supported by this shell"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.label, c.cmd);
        ASSERT_FALSE(answer.has_value()) << c.cmd;
        EXPECT_EQ(answer.error(), c.error);
    }
    // No refused call created the data folder, so the sql.load refused on window "other" never
    // reached the disk.
    EXPECT_FALSE(std::filesystem::exists(app.app_data_dir()));
}

// Exercises the nine platform commands the pages use, across both windows.
TEST_F(PageBridgeTest, TheNineCallsOfThePagesWork) {
    // load answers the db text it was given and creates backups.db directly in the app data
    // folder.
    auto db = call("main", "plugin:sql|load", {{"db", "sqlite:backups.db"}});
    ASSERT_EQ(db.value(), "sqlite:backups.db");
    EXPECT_TRUE(std::filesystem::exists(app.app_data_dir() / "backups.db"));
    // The splash window runs statements on the store the main window loaded.
    ASSERT_TRUE(call("splash", "plugin:sql|execute",
                     {{"db", "sqlite:backups.db"},
                      {"query", "CREATE TABLE s (key TEXT PRIMARY KEY, value TEXT)"}}));
    ASSERT_TRUE(call("main", "plugin:sql|execute",
                     {{"db", "sqlite:backups.db"},
                      {"query", "INSERT INTO s (key, value) VALUES ($1, $2)"},
                      {"values", {"host", "localhost"}}}));
    // select answers an array of row objects keyed by column name.
    EXPECT_EQ(call("splash", "plugin:sql|select",
                   {{"db", "sqlite:backups.db"}, {"query", "SELECT * FROM s"}})
                  ->dump(),
              R"([{"key":"host","value":"localhost"}])");

    // The queued path is returned by the next open, with no window shown.
    dialogs.push("/srv/backups");
    EXPECT_EQ(call("main", "plugin:dialog|open", {{"options", {{"directory", true}}}}).value(),
              "/srv/backups");
    EXPECT_TRUE(dialogs.seen().back().directory);
    // The queue is empty now, so open answers null.
    EXPECT_TRUE(call("main", "plugin:dialog|open", {{"options", {{"multiple", true}}}})->is_null());
    // A multiple option that is not a boolean is an argument error, not a cancelled dialog.
    EXPECT_FALSE(call("main", "plugin:dialog|open", {{"options", {{"multiple", 1}}}}).has_value());

    // Listener ids are unsigned numbers and differ even when two windows listen to the same event.
    auto first = call("main", "plugin:event|listen", {{"event", "backup-finished"}});
    auto second = call("splash", "plugin:event|listen", {{"event", "backup-finished"}});
    ASSERT_TRUE(first->is_number_unsigned());
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(
        call("main", "plugin:event|unlisten", {{"event", "backup-finished"}, {"eventId", *first}})
            ->is_null());
    // listen without an event name is refused.
    EXPECT_FALSE(call("main", "plugin:event|listen").has_value());

    // The autostart state starts false because config home is the empty temporary folder. It reads
    // true from either window after enable, and false again after disable.
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled").value(), false);
    EXPECT_TRUE(call("main", "plugin:autostart|enable")->is_null());
    EXPECT_EQ(call("splash", "plugin:autostart|is_enabled").value(), true);
    EXPECT_TRUE(
        std::filesystem::exists(root / "config" / "autostart" / "com.tarnwick.app.desktop"));
    EXPECT_TRUE(call("main", "plugin:autostart|disable")->is_null());
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled").value(), false);
}

TEST(PageBridgeTexts, AnswersAndBootstrapAreJson) {
    // The quote inside the value is escaped as JSON requires.
    EXPECT_EQ(answer_text(5, ordered_json("a\"b")), R"({"kind":"answer","id":5,"ok":"a\"b"})");
    // The error text is carried as a JSON string, "</script>" included.
    EXPECT_EQ(answer_text(5, std::unexpected(std::string("</script>"))),
              R"({"kind":"answer","id":5,"error":"</script>"})");
    // answer_body holds only the ok key, with no kind or id.
    EXPECT_EQ(answer_body(ordered_json(nullptr)), R"({"ok":null})");
    // The URI must use the tarnwick scheme and the localhost host; a host that only begins with
    // "localhost" is refused, and a fragment is allowed.
    EXPECT_TRUE(is_app_page_uri("tarnwick://localhost/index.html#/splash"));
    EXPECT_FALSE(is_app_page_uri("https://localhost/index.html"));
    EXPECT_FALSE(is_app_page_uri("tarnwick://localhost.evil/"));

    test::TempDir root;
    FakeApp app{root.path()};
    SqlBridge sql{root.path()};
    QueuedDialogs dialogs;
    EventHub events;
    PageBridge bridge{{app, invoke_handler, sql, dialogs, events, permission_table(), {}}};
    // A label with a quote and "</script>" is embedded as JSON, so parsing the script's object
    // gives back the label unchanged.
    auto script = bridge.page_bootstrap_script("splash\"</script>");
    const std::string prefix = "window.__TARNWICK__ = ";
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(";"));
    // Strips the fixed prefix and the final semicolon, leaving the JSON object.
    auto config =
        ordered_json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
    EXPECT_EQ(config.dump(), ordered_json({{"transport", "webkit"},
                                           {"key", bridge.invoke_key()},
                                           {"label", "splash\"</script>"},
                                           {"platform", "linux"},
                                           {"pathSeparator", "/"}})
                                 .dump());
}

}  // namespace
}  // namespace tarnwick::shell
