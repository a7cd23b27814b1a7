/*
 * Commands are routed by name through invoke_handler against a FakeApp that holds a one-worker
 * runtime and its own settings. `call_sync` takes an answer given before invoke_handler returns.
 * `call_and_wait` waits on a promise, so it also suits commands that answer from another thread,
 * and it can report which thread answered. The cases cover the minimized switch scanner, exact
 * name lookup, flag updates and their argument errors, file size and deletion, backup validation
 * of plain and gzip files, and argument rejection before any external program runs.
 */
#include "commands/table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <optional>
#include <thread>

#include "app/run_app.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

class FakeApp final : public AppHandle {
  public:
    runtime::Runtime& runtime() override { return runtime_; }
    AppSettings& settings() override { return settings_; }
    // A path that does not exist, so no command here writes under a real data directory.
    std::filesystem::path app_data_dir() override { return "/nonexistent/tarnwick-test"; }

  private:
    // A single worker runs whatever the commands hand off the calling thread.
    runtime::Runtime runtime_{{.workers = 1}};
    AppSettings settings_;
};

// Sends one call to a synchronous command and answers what it responded.
std::optional<Answer> call_sync(FakeApp& app, const std::string& name, const std::string& json) {
    // `answer` is captured by reference. It holds a value only if the command answered before
    // invoke_handler returned, so this helper suits synchronous commands only.
    std::optional<Answer> answer;
    CommandCall call{name, ordered_json::parse(json),
                     [&](Answer value) { answer = std::move(value); }};
    // A false return means no handler matched the name, which yields nullopt, just as an
    // unanswered call does.
    if (!invoke_handler(call, app)) return std::nullopt;
    return answer;
}

// Sends one call to a command of any kind and waits, up to a bound, for its answer; notes the
// thread that answered.
std::optional<Answer> call_and_wait(FakeApp& app, const std::string& name, const std::string& json,
                                    std::thread::id* answered_on = nullptr) {
    // The promise is held through a shared_ptr copied into the callback. After a timeout return, a
    // late answer then still writes into a live promise rather than into this frame.
    auto promise = std::make_shared<std::promise<std::pair<Answer, std::thread::id>>>();
    auto future = promise->get_future();
    CommandCall call{name, ordered_json::parse(json), [promise](Answer value) {
                         promise->set_value({std::move(value), std::this_thread::get_id()});
                     }};
    if (!invoke_handler(call, app)) return std::nullopt;
    // The 60-second bound turns a command that never answers into a nullopt, which the callers'
    // ASSERT or dereference then reports.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
    auto [answer, thread] = future.get();
    if (answered_on != nullptr) *answered_on = thread;
    return answer;
}

// Only the whole token `--minimized` counts, at any position including the program path. Other
// case, a single dash, an `=value` suffix and a leading space are all rejected, and repeats still
// count.
TEST(SwitchScan, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool minimized;
    };
    const std::vector<Case> cases{
        {{"/opt/tarnwick/tarnwick", "--minimized"}, true},
        {{"tarnwick", "--other", "x", "--minimized"}, true},
        {{"tarnwick", "--minimized", "--minimized"}, true},
        {{"--minimized"}, true},  // the program path is scanned too
        {{"tarnwick"}, false},
        {{"tarnwick", "--Minimized"}, false},
        {{"tarnwick", "-minimized"}, false},
        {{"tarnwick", "--minimized=true"}, false},
        {{"tarnwick", " --minimized"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_minimized_switch(c.args), c.minimized) << c.args.back();
}

TEST(CommandTable, NamesMatchExactly) {
    FakeApp app;
    EXPECT_EQ(call_sync(app, "ping", "{}")->value(), "Pong!");
    // Names are compared exactly. Other case or a trailing space finds no handler, so call_sync
    // gives nullopt.
    EXPECT_FALSE(call_sync(app, "PING", "{}").has_value());
    EXPECT_FALSE(call_sync(app, "ping ", "{}").has_value());
}

TEST(CommandTable, FlagCommandsKeepTheirValueOnBadArguments) {
    FakeApp app;
    // The default setting is on, so switching it off below shows a real change.
    EXPECT_TRUE(app.settings().minimize_to_tray.load());
    // An extra key alongside `enabled` is ignored, and the update still succeeds.
    EXPECT_EQ(call_sync(app, "update_minimize_to_tray", R"({"enabled":false,"extra":1})")->value(),
              nullptr);
    EXPECT_FALSE(app.settings().minimize_to_tray.load());
    auto missing = call_sync(app, "update_minimize_to_tray", R"({})");
    // The error text names the argument, the command and the missing key.
    EXPECT_EQ(missing->error(),
              "invalid args `enabled` for command `update_minimize_to_tray`: command "
              "update_minimize_to_tray missing "
              "required key enabled");
    // A string "true" is not a boolean: the answer is an error, and the flag keeps the false set
    // earlier.
    EXPECT_FALSE(call_sync(app, "update_minimize_to_tray", R"({"enabled":"true"})")->has_value());
    EXPECT_FALSE(app.settings().minimize_to_tray.load());

    EXPECT_EQ(call_sync(app, "update_start_minimized", R"({"enabled":true})")->value(), nullptr);
    EXPECT_TRUE(app.settings().start_minimized.load());
    // was_started_minimized reports started_minimized, not the start_minimized preference. Setting
    // the preference leaves it false, and clearing the preference later leaves a true value in
    // place.
    EXPECT_EQ(call_sync(app, "was_started_minimized", "{}")->value(), false);
    app.settings().started_minimized = true;
    call_sync(app, "update_start_minimized", R"({"enabled":false})");
    EXPECT_EQ(call_sync(app, "was_started_minimized", "{}")->value(), true);
}

TEST(FileCommands, SizeAndDeletion) {
    FakeApp app;
    test::TempDir dir;
    test::write_file(dir / "empty.sql", "");
    test::write_file(dir / "five.sql", "12345");
    std::filesystem::create_directory(dir / "raw_backup");
    // Builds the `{"path": ...}` argument shared by get_file_size and delete_file.
    auto args = [](const std::filesystem::path& p) {
        return ordered_json{{"path", p.string()}}.dump();
    };

    // An empty file gives 0, not an error.
    EXPECT_EQ(call_and_wait(app, "get_file_size", args(dir / "empty.sql"))->value(), 0);
    // Totalling a raw copy's files may take long: off the calling (main) thread.
    std::thread::id answered_on;
    EXPECT_EQ(call_and_wait(app, "get_file_size", args(dir / "five.sql"), &answered_on)->value(),
              5);
    EXPECT_NE(answered_on, std::this_thread::get_id());
    // OS errors come back as the system's text followed by "(os error N)", where N is the errno
    // value.
    EXPECT_EQ(call_and_wait(app, "get_file_size", args(dir / "missing.sql"))->error(),
              "No such file or directory (os error 2)");

    // delete_file answers synchronously, so call_sync suffices. A second delete of the same file
    // reports it missing.
    EXPECT_EQ(call_sync(app, "delete_file", args(dir / "five.sql"))->value(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "five.sql"));
    EXPECT_EQ(call_sync(app, "delete_file", args(dir / "five.sql"))->error(),
              "No such file or directory (os error 2)");
    // A directory is refused, and the check after confirms it is left in place.
    EXPECT_EQ(call_sync(app, "delete_file", args(dir / "raw_backup"))->error(),
              "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "raw_backup"));
}

// The cases show a dump marker accepted at the start of the file, on a last line lacking a
// newline, and after non-text bytes. A lower-case marker, no marker at all and an empty file are
// all rejected with the invalid-format text.
TEST(FileCommands, ValidateBackupFile) {
    const std::string not_found =
        "لم يتم العثور على ملف النسخة الاحتياطية. قد يكون قد تم حذفه أو نقله.";
    const std::string invalid = "تنسيق ملف النسخة الاحتياطية غير صالح.";
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> error;  // none: valid
    };
    const std::vector<Case> cases{
        {"mariadb_header.sql",
         "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB\n--\nCREATE TABLE t (a int);\n",
         {}},
        {"mysql_last_line.sql", "CREATE TABLE t (a int);\n-- MySQL dump 8.0", {}},
        {"lower_case_marker.sql", "-- mysql dump 10.13\n", invalid},
        {"no_marker.sql", "CREATE TABLE t (a int);\n", invalid},
        {"empty.sql", "", invalid},
        {"binary_with_marker.sql",
         std::string("\xff\xfe\x00\x80 blob", 9) + "\n-- MariaDB dump 10.19\n",
         {}},
    };
    FakeApp app;
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / c.name, c.content);
        auto answer = call_and_wait(app, "validate_backup_file",
                                    ordered_json{{"filePath", (dir / c.name).string()}}.dump());
        // ASSERT_TRUE ends the test on a timeout or an unrouted call, before the answer is
        // dereferenced.
        ASSERT_TRUE(answer);
        if (c.error) {
            EXPECT_EQ(answer->error(), *c.error);
        } else {
            EXPECT_EQ(answer->value(), true);
        }
    }
    EXPECT_EQ(call_and_wait(app, "validate_backup_file",
                            ordered_json{{"filePath", (dir / "gone.sql").string()}}.dump())
                  ->error(),
              not_found);
    // A directory path yields the same not-found text as a path that does not exist.
    EXPECT_EQ(call_and_wait(app, "validate_backup_file",
                            ordered_json{{"filePath", dir.path().string()}}.dump())
                  ->error(),
              not_found);
}

// A compressed backup is checked in what it inflates to, as the restore reads it.
TEST(FileCommands, ValidateCompressedBackupFile) {
    const std::string invalid = "تنسيق ملف النسخة الاحتياطية غير صالح.";
    FakeApp app;
    test::TempDir dir;
    // Writes the text to a scratch file and returns gzip's stdout. Each call overwrites the
    // scratch file. It returns an empty string when gzip could not be run.
    auto gzip = [&](const std::string& name, const std::string& text) {
        test::write_file(dir / "plain", text);
        auto made = platform::run_tool("gzip", {"-c", (dir / "plain").string()});
        EXPECT_TRUE(made && made->exit_code == 0);
        return made ? made->stdout_bytes : "";
    };
    // Past a megabyte of other text, so the marker stands beyond the first inflated pieces.
    const std::string dump =
        "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB\nCREATE TABLE t (a int);\n";
    // 3 << 20 is 3,145,728 'x' bytes, so the marker follows three MiB of inflated text.
    const std::string late = std::string(3 << 20, 'x') + "\n-- MySQL dump 8.0\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> error;  // none: valid
    };
    const std::vector<Case> cases{
        {"shop.sql.gz", gzip("a", dump), {}},
        {"late.sql.gz", gzip("b", late), {}},
        {"two members.sql.gz", gzip("c", "SELECT 1;\n") + gzip("d", dump), {}},
        {"no marker.sql.gz", gzip("e", "CREATE TABLE t (a int);\n"), invalid},
        // The marker in its compressed bytes counts for nothing.
        {"not gzip.sql.gz", dump, invalid},
        {"cut before the marker.sql.gz", gzip("f", late).substr(0, 2000), invalid},
        {"empty.sql.gz", "", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / c.name, c.bytes);
        std::thread::id answered_on;
        auto answer =
            call_and_wait(app, "validate_backup_file",
                          ordered_json{{"filePath", (dir / c.name).string()}}.dump(), &answered_on);
        ASSERT_TRUE(answer);
        if (c.error) {
            EXPECT_EQ(answer->error(), *c.error);
        } else {
            EXPECT_EQ(answer->value(), true);
        }
        // Every case, the invalid ones included, is answered off the test thread.
        EXPECT_NE(answered_on, std::this_thread::get_id());
    }
}

// The port and process commands answer a bad argument before any program starts.
TEST(CommandTable, PortAndProcessCommandsStartNoProgramOnBadArguments) {
    test::TempDir dir;
    for (const char* program : {"cmd", "tasklist", "taskkill", "netstat"})
        test::write_script(dir / program, "touch '" + (dir / "ran").string() + "'\n");
    test::ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // 70000 exceeds the u16 maximum of 65535. 4294967296 is 2^32, one past the u32 maximum. A key
    // spelled "Port" counts as missing, and 12.0 is rejected as a float even though its value is
    // whole.
    const std::vector<Case> cases{
        {"check_port_status", R"({"port":70000})",
         "invalid args `port` for command `check_port_status`: invalid value: integer `70000`, "
         "expected u16"},
        {"check_port_status", R"({"port":"3306"})",
         "invalid args `port` for command `check_port_status`: invalid type: string \"3306\", "
         "expected u16"},
        {"check_port_status", R"({"port":null})",
         "invalid args `port` for command `check_port_status`: invalid type: null, expected u16"},
        {"check_port_status", R"({"Port":3306})",
         "invalid args `port` for command `check_port_status`: command check_port_status missing "
         "required key port"},
        {"kill_process", R"({"pid":-1})",
         "invalid args `pid` for command `kill_process`: invalid value: integer `-1`, expected "
         "u32"},
        {"kill_process", R"({"pid":4294967296})",
         "invalid args `pid` for command `kill_process`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"kill_process", R"({"pid":"12"})",
         "invalid args `pid` for command `kill_process`: invalid type: string \"12\", expected "
         "u32"},
        {"kill_process", R"({"pid":12.0})",
         "invalid args `pid` for command `kill_process`: invalid type: floating point `12.0`, "
         "expected u32"},
    };
    FakeApp app;
    for (const auto& c : cases) {
        auto answer = call_sync(app, c.command, c.args);
        // The outer optional shows the command answered before returning. The inner value is
        // checked to be an error.
        ASSERT_TRUE(answer.has_value()) << c.args;
        ASSERT_FALSE(answer->has_value()) << c.args;
        EXPECT_EQ(answer->error(), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
}  // namespace tarnwick
