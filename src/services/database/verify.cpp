#include "services/database/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "services/database/buffer_pool.h"
#include "services/database/dump_ending.h"
#include "services/database/identifier.h"
#include "services/database/left_sandboxes.h"
#include "services/database/private_server.h"
#include "services/database/restore.h"
#include "services/database/server_programs.h"
#include "services/database/tool_failure.h"
#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

void to_json(nlohmann::ordered_json& json, const VerificationResult& result) {
    json = {{"success", result.success},
            {"message", result.message},
            {"tables_count", result.tables_count},
            {"sandbox_name", result.sandbox_name}};
}

std::string sandbox_name(std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return fmt::format("tnwk_verify_{}", seconds < 0 ? 0 : seconds);
}

namespace {

constexpr int DATABASE_EXISTS = 1007;
// The client's own errors for a server it cannot reach, and the server's for its shutdown.
constexpr int UNREACHABLE[] = {2002, 2003, 2006, 2013, 1053};
constexpr unsigned MAX_SANDBOX_ATTEMPTS = 1000;
constexpr auto DROP_RETRY_INTERVAL = std::chrono::milliseconds(500);

std::expected<ToolOutput, std::string> run_statement(
    const ConnectionValues& connection, const std::vector<std::string>& own_args,
    const platform::Confinement* confinement = nullptr) {
    return run_mysql("mysql", connection, own_args, nullptr, platform::STDOUT_LIMIT, nullptr,
                     confinement);
}

// The number of the client's first "ERROR n (...)" line; the client may echo the failed
// statement before it.
std::optional<int> client_error(const ToolOutput& output) {
    std::string_view text = output.stderr_bytes;
    std::size_t at = text.starts_with("ERROR ") ? 0 : text.find("\nERROR ");
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + (at == 0 ? 6 : 7));
    int code = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (error != std::errc{}) return std::nullopt;
    return code;
}

bool server_unreachable(const std::expected<ToolOutput, std::string>& run) {
    if (!run || run->exit_code == 0) return false;
    auto code = client_error(*run);
    return code && std::ranges::find(UNREACHABLE, *code) != std::end(UNREACHABLE);
}

std::uint64_t read_count(const std::string& output) {
    std::string_view text = text::trim(output);
    std::uint64_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
    return count;
}

// Creates a sandbox under the clock's name, or under "{name}_{n}" with the next n while another
// verification of the same second holds the names before it. The name is the one created.
std::expected<std::string, std::string> create_sandbox(
    const ConnectionValues& connection, const std::string& base,
    const platform::Confinement* confinement = nullptr) {
    for (unsigned n = 0;; ++n) {
        std::string name = n == 0 ? base : fmt::format("{}_{}", base, n);
        auto created = run_statement(
            connection, {"-e", fmt::format("CREATE DATABASE {};", quoted_identifier(name))},
            confinement);
        if (!created)
            return std::unexpected(
                fmt::format("Failed to execute mysql to create sandbox: {}", created.error()));
        if (created->exit_code == 0) return name;
        if (client_error(*created) != DATABASE_EXISTS || n + 1 >= MAX_SANDBOX_ATTEMPTS) {
            return std::unexpected(fmt::format("Failed to create sandbox database: {}",
                                               mysql_failure_text("mysql", connection, *created)));
        }
    }
}

// Drops the sandbox; while the server cannot be reached (it may be restarting after it went away
// during the load) the drop is tried again for `retry_time`, so no sandbox is left behind for
// that. One still left then is kept for the next verification on the server.
void drop_sandbox(const ConnectionValues& connection, const std::string& sandbox,
                  std::chrono::milliseconds retry_time) {
    auto give_up = std::chrono::steady_clock::now() + retry_time;
    for (;;) {
        auto dropped = run_statement(
            connection, {"-e", fmt::format("DROP DATABASE {};", quoted_identifier(sandbox))});
        if (!server_unreachable(dropped)) return;
        if (std::chrono::steady_clock::now() >= give_up) {
            keep_left_sandbox(connection, sandbox);
            return;
        }
        std::this_thread::sleep_for(DROP_RETRY_INTERVAL);
    }
}

// Drops what earlier verifications on this server left because it had gone; one it still cannot
// drop waits for the next.
void drop_left_sandboxes(const ConnectionValues& connection) {
    for (const auto& sandbox : take_left_sandboxes(connection)) {
        auto dropped = run_statement(connection, {"-e", fmt::format("DROP DATABASE IF EXISTS {};",
                                                                    quoted_identifier(sandbox))});
        if (!dropped || dropped->exit_code != 0) keep_left_sandbox(connection, sandbox);
    }
}

// Loads the backup into the sandbox and counts what arrived with `count`. Only the restore's
// answer decides whether the backup verified.
VerificationResult load_and_count(const ConnectionValues& connection, const std::string& sandbox,
                                  const std::string& file_path, LoadScope scope,
                                  const platform::Confinement* confinement,
                                  const std::function<std::uint64_t()>& count) {
    VerificationResult result;
    result.sandbox_name = sandbox;
    auto restored = restore_database(connection, sandbox, file_path, "", scope, confinement);
    if (!restored) {
        // A dump cut short, or added to, is told in those words alone: the load never started.
        result.message =
            restored.error() == INCOMPLETE_DUMP_TEXT || restored.error() == TEXT_AFTER_DUMP_END_TEXT
                ? restored.error()
                : fmt::format("Verification failed during restore: {}", restored.error());
        return result;
    }
    result.success = true;
    result.tables_count = count();
    result.message =
        fmt::format("Verification successful. Restored {} tables.", result.tables_count);
    return result;
}

std::uint64_t count_with(const ConnectionValues& connection, const std::string& statement,
                         const platform::Confinement* confinement = nullptr) {
    auto counted = run_statement(connection, {"-N", "-e", statement}, confinement);
    return counted ? read_count(text::decode_output(counted->stdout_bytes)) : 0;
}

// The server of this verification alone: whatever the file does stays in it, databases of its
// own included, and goes with it. Where the system cannot confine the server, a file that could
// reach past it (server settings, statements made at run time, tables placed elsewhere) is not
// loaded.
std::expected<VerificationResult, std::string> verify_in_private_server(
    const ServerPrograms& programs, const std::string& file_path, const std::string& base) {
    auto server = start_private_server(programs, {}, buffer_pool_for_backup(file_path));
    if (!server) return std::unexpected(server.error());
    auto connection = server->connection();
    const platform::Confinement* confinement = server->confinement();
    auto created = create_sandbox(connection, base, confinement);
    if (!created) return std::unexpected(created.error());
    // The server held nothing but its own schemas before the load: every other database is one
    // the load made.
    const std::string count_statement =
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema NOT IN "
        "('information_schema', 'mysql', 'performance_schema', 'sys');";
    // Counted in the session the server opened before the load, whatever the file did to its
    // accounts; a fresh client only where the file ended that session.
    auto count = [&]() -> std::uint64_t {
        auto answer = server->ask(count_statement);
        if (answer) return read_count(text::decode_output(*answer));
        return count_with(connection, count_statement, confinement);
    };
    LoadScope scope =
        confinement ? LoadScope::private_server : LoadScope::unconfined_private_server;
    auto result = load_and_count(connection, *created, file_path, scope, confinement, count);
    server->stop();
    return result;
}

// Without a server program of its own, the live server's sandbox: a file that selects or
// creates databases of its own, or acts on accounts or the server, is refused there.
std::expected<VerificationResult, std::string> verify_on_live_server(
    const ConnectionValues& connection, const std::string& file_path, const std::string& base,
    std::chrono::milliseconds drop_retry_time) {
    drop_left_sandboxes(connection);
    auto created = create_sandbox(connection, base);
    if (!created) return std::unexpected(created.error());
    const std::string& sandbox = *created;
    auto result =
        load_and_count(connection, sandbox, file_path, LoadScope::target_only, nullptr, [&] {
            return count_with(
                connection,
                fmt::format(
                    "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '{}';",
                    sandbox));
        });
    // Dropped after every load attempt; a drop that fails leaves the result as it is.
    drop_sandbox(connection, sandbox, drop_retry_time);
    return result;
}

}  // namespace

std::expected<VerificationResult, std::string> verify_backup_task(
    const ConnectionValues& connection, const std::string& file_path,
    std::chrono::system_clock::time_point now, std::chrono::milliseconds drop_retry_time) {
    const char* search_path = std::getenv("PATH");
    if (auto programs = find_server_programs(search_path ? search_path : ""))
        return verify_in_private_server(*programs, file_path, sandbox_name(now));
    return verify_on_live_server(connection, file_path, sandbox_name(now), drop_retry_time);
}

}  // namespace tarnwick::services
