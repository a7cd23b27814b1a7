// `tarnwick-testhost serve` over real HTTP on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/fixtures.h"

// The constructor walks this process environment to build the child's environment.
extern char** environ;

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

// One running `serve` with its own data folder; stopped and reaped afterwards.
class ServeHost {
  public:
    ServeHost() {
        const char* host = std::getenv("TARNWICK_TESTHOST");
        if (!host) throw std::runtime_error("TARNWICK_TESTHOST is not set");
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child gets only the write end as its stdout; closing the read end there, and the
        // write end here after spawning, lets read() see end of file if the child exits early.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string data = data_root.path().string();
        // argv points into `host` and `data`, which stay alive until posix_spawn has returned.
        std::vector<char*> argv{const_cast<char*>(host), const_cast<char*>("serve"),
                                const_cast<char*>("--data-dir"), data.data(), nullptr};
        // A home of its own: the protection key and autostart entry stay inside the test's folder.
        std::vector<std::string> env_texts{"HOME=" + (data_root / "home").string()};
        // Every inherited entry is copied except HOME and XDG_CONFIG_HOME, so the child derives
        // its config folder from the test's HOME (the key file checked in the password test lands
        // under home/.config).
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text = *entry;
            if (!text.starts_with("HOME=") && !text.starts_with("XDG_CONFIG_HOME="))
                env_texts.emplace_back(text);
        }
        std::vector<char*> env;
        // These pointers point into env_texts, which is not changed again before the spawn.
        for (auto& text : env_texts) env.push_back(text.data());
        env.push_back(nullptr);
        // posix_spawn reports failure through its return value, not errno.
        int spawned = posix_spawn(&pid_, host, &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) throw std::runtime_error("cannot start the test host");
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        first_line = line;
        const std::string prefix = "http://127.0.0.1:";
        auto at = line.find("/?token=");
        if (!line.starts_with(prefix) || at == std::string::npos)
            throw std::runtime_error("bad first line: " + line);
        port = std::stoi(line.substr(prefix.size(), at - prefix.size()));
        token = line.substr(at + 8);
    }
    // SIGTERM, then a blocking waitpid reaps the child; members such as data_root are destroyed
    // only after this body, so the folder outlives the process.
    ~ServeHost() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    // Each call builds a fresh client; the 60-second read timeout covers slow commands.
    [[nodiscard]] httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        return c;
    }
    // Posts {"cmd","args"} to /invoke with the token and a window label in the query. Only
    // transport failures or non-200 statuses throw; command failures come back as a 200 body
    // holding "error", which the tests compare.
    [[nodiscard]] ordered_json invoke(const std::string& cmd, const ordered_json& args,
                                      const std::string& label = "main") const {
        auto c = client();
        auto response =
            c.Post("/invoke?token=" + token + "&label=" + label,
                   ordered_json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
        if (!response || response->status != 200) throw std::runtime_error("invoke failed");
        return ordered_json::parse(response->body);
    }

    test::TempDir data_root;
    std::string first_line;
    int port = 0;
    std::string token;

  private:
    pid_t pid_ = 0;
};

TEST(Serve, EveryRequestMustCarryTheToken) {
    ServeHost host;
    EXPECT_EQ(host.first_line,
              "http://127.0.0.1:" + std::to_string(host.port) + "/?token=" + host.token);
    EXPECT_GE(host.token.size(), 32U);
    auto client = host.client();
    auto wrong = host.token;
    // Flipping one character gives a wrong token of the same length.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // No token, an empty token, a wrong one and a token missing its first character must each be
    // refused with 403.
    for (const std::string& path :
         std::vector<std::string>{"/", "/index.html", "/config", "/events", "/?token=" + wrong,
                                  "/config?token=", "/?token=" + host.token.substr(1)}) {
        auto response = client.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 403) << path;
    }
    // Both POST endpoints check the token as well.
    for (const std::string& path : std::vector<std::string>{
             "/invoke?token=" + wrong, "/test/scheduler-pass?token=" + wrong}) {
        auto refused = client.Post(path, R"({"cmd":"ping","args":{}})", "application/json");
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 403) << path;
    }

    auto page = client.Get("/?token=" + host.token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(page->body.find("<title>Tarnwick</title>"), std::string::npos);
    // The page's own loads carry no query: the cookie set with the page stands for the token.
    auto cookie = page->get_header_value("Set-Cookie");
    ASSERT_TRUE(cookie.starts_with("tarnwick_token=" + host.token + ";")) << cookie;
    // The cookie alone, with no token in the query, must authorize the same page.
    auto index = client.Get("/index.html", {{"Cookie", "tarnwick_token=" + host.token}});
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, page->body);
    // With a valid token an unknown file gives 404, so the 403s above come from the token check.
    auto missing = client.Get("/nothing.js?token=" + host.token);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // The label from the query is echoed in the config body.
    auto config = client.Get("/config?token=" + host.token + "&label=splash");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->body, R"({"label":"splash","platform":"linux","pathSeparator":"/"})");
}

TEST(Serve, ProgramCommandsAndPasswordProtection) {
    ServeHost host;
    EXPECT_EQ(host.invoke("ping", ordered_json::object()).dump(), R"({"ok":"Pong!"})");
    // Command names are matched case-sensitively.
    EXPECT_EQ(host.invoke("PING", ordered_json::object()).dump(),
              R"({"error":"Command PING not found"})");
    auto stored = host.invoke("protect_password", {{"plain", "pä\"ss"}});
    ASSERT_TRUE(stored.contains("ok")) << stored.dump();
    EXPECT_NE(stored["ok"], "pä\"ss");
    EXPECT_EQ(host.invoke("unprotect_password", {{"stored", stored["ok"]}}).dump(),
              R"({"ok":"pä\"ss"})");
    // A stored value that was never protected is returned as it is.
    EXPECT_EQ(host.invoke("unprotect_password", {{"stored", "legacy clear"}}).dump(),
              R"({"ok":"legacy clear"})");
    EXPECT_EQ(host.invoke("protect_password", {{"plain", ""}}).dump(), R"({"ok":""})");
    EXPECT_TRUE(std::filesystem::exists(host.data_root /
                                        "home/.config/com.tarnwick.app/data-protection.key"));
}

TEST(Serve, SqlRoundTripCreatesTheStoreInTheDataFolder) {
    ServeHost host;
    // The database file appears only after the load command, under the data folder.
    auto file = host.data_root / "com.tarnwick.app" / "backups.db";
    ASSERT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(host.invoke("plugin:sql|load", {{"db", "sqlite:backups.db"}}).dump(),
              R"({"ok":"sqlite:backups.db"})");
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    const ordered_json db = "sqlite:backups.db";
    EXPECT_TRUE(
        host.invoke("plugin:sql|execute",
                    {{"db", db},
                     {"query",
                      "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)"}},
                    "splash")
            .contains("ok"));
    // $1 and $2 take the values in order; the first row in a new table gets lastInsertId 1.
    EXPECT_EQ(host.invoke("plugin:sql|execute",
                          {{"db", db},
                           {"query", "INSERT INTO settings (key, value) VALUES ($1, $2)"},
                           {"values", {"port", "3306"}}})
                  .dump(),
              R"({"ok":{"rowsAffected":1,"lastInsertId":1}})");
    EXPECT_EQ(host.invoke("plugin:sql|select", {{"db", db},
                                                {"query", "SELECT * FROM settings"},
                                                {"values", ordered_json::array()}})
                  .dump(),
              R"({"ok":[{"key":"port","value":"3306"}]})");
    // A duplicate primary key comes back as an "error" text, not as a failed request.
    auto twice = host.invoke("plugin:sql|execute",
                             {{"db", db},
                              {"query", "INSERT INTO settings (key, value) VALUES ($1, $2)"},
                              {"values", {"port", "1"}}});
    EXPECT_NE(twice.value("error", "").find("UNIQUE constraint failed"), std::string::npos)
        << twice.dump();
}

TEST(Serve, PlatformCommandsOutsideTheTableAreRefused) {
    ServeHost host;
    // Permission depends on both the command and the window label: the same load is refused for
    // "intruder".
    EXPECT_EQ(host.invoke("plugin:window|close", ordered_json::object()).dump(),
              R"({"error":"window.close not allowed on window \"main\""})");
    EXPECT_EQ(host.invoke("plugin:sql|load", {{"db", "sqlite:backups.db"}}, "intruder").dump(),
              R"({"error":"sql.load not allowed on window \"intruder\""})");
    EXPECT_EQ(host.invoke("plugin:tray|new", ordered_json::object(), "splash").dump(),
              R"({"error":"tray|new is not supported by this shell"})");
    // None of the refused commands created the data folder.
    EXPECT_FALSE(std::filesystem::exists(host.data_root / "com.tarnwick.app"));
}

TEST(Serve, QueuedDialogAnswers) {
    ServeHost host;
    auto client = host.client();
    // Queued answers are consumed one per dialog call in order; once the queue is empty the answer
    // is null.
    auto queued = client.Post("/test/dialog-answers?token=" + host.token,
                              R"({"answers": ["/srv/a.sql", ["/x", "/y"]]})", "application/json");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, 200);
    const ordered_json options = {{"options", {{"directory", false}}}};
    EXPECT_EQ(host.invoke("plugin:dialog|open", options).dump(), R"({"ok":"/srv/a.sql"})");
    EXPECT_EQ(host.invoke("plugin:dialog|open", options).dump(), R"({"ok":["/x","/y"]})");
    EXPECT_EQ(host.invoke("plugin:dialog|open", options).dump(), R"({"ok":null})");
}

TEST(Serve, EventsReachTheEventStream) {
    ServeHost host;
    std::promise<void> connected;
    std::promise<std::string> event_line;
    // The reader thread holds /events open while the main thread emits an event.
    std::thread reader([&] {
        auto client = host.client();
        std::string seen;
        bool first = true;
        // The first chunk signals that the stream is open, so the emit below cannot happen before
        // subscription. Chunks accumulate because one event can span several; the text between
        // "data: " (6 characters) and the blank line is delivered, and returning false ends the
        // stream so the thread can be joined.
        client.Get("/events?token=" + host.token, [&](const char* data, std::size_t size) {
            if (first) {
                first = false;
                connected.set_value();
            }
            seen.append(data, size);
            auto at = seen.find("data: ");
            if (at == std::string::npos) return true;
            auto end = seen.find("\n\n", at);
            if (end == std::string::npos) return true;
            event_line.set_value(seen.substr(at + 6, end - at - 6));
            return false;
        });
    });
    auto ready = connected.get_future();
    // Both waits are capped at 60 seconds, so a silent server fails the test instead of hanging
    // it.
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto client = host.client();
    auto emitted =
        client.Post("/test/emit?token=" + host.token,
                    R"({"event":"install-status","payload":"Installing PHP"})", "application/json");
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->status, 200);
    auto line = event_line.get_future();
    ASSERT_EQ(line.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(line.get(), R"({"event":"install-status","payload":"Installing PHP"})");
    reader.join();
}

}  // namespace
}  // namespace tarnwick
