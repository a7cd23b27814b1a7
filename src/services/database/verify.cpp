#include "services/database/verify.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "services/database/restore.h"
#include "services/database/sql_scan.h"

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

std::expected<ToolOutput, std::string> run_statement(const ConnectionValues& connection,
                                                     std::vector<std::string> own_args) {
    auto leading = mysql_connection_args(connection);
    if (!leading) return std::unexpected(leading.error());
    std::vector<std::string> args = std::move(leading->args);
    args.insert(args.end(), own_args.begin(), own_args.end());
    return run_tool("mysql", args);
}

std::uint64_t read_count(const std::string& output) {
    std::string_view text = output;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    std::uint64_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
    return count;
}

// Refuses a source that would act on other databases than the sandbox it is loaded into.
std::expected<void, std::string> refuse_other_databases(int fd) {
    auto found = sql_selects_databases(fd);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::unexpected(std::string(SELECTS_DATABASES_TEXT));
    return {};
}

}  // namespace

std::expected<VerificationResult, std::string> verify_backup_task(
    const ConnectionValues& connection, const std::string& file_path,
    std::chrono::system_clock::time_point now) {
    std::string sandbox = sandbox_name(now);
    auto created = run_statement(connection, {"-e", fmt::format("CREATE DATABASE `{}`;", sandbox)});
    if (!created)
        return std::unexpected(
            fmt::format("Failed to execute mysql to create sandbox: {}", created.error()));
    if (created->exit_code != 0) {
        return std::unexpected(fmt::format("Failed to create sandbox database: {}",
                                           decode_output(created->stderr_bytes)));
    }

    VerificationResult result;
    result.sandbox_name = sandbox;
    auto restored = restore_database(connection, sandbox, file_path, "", refuse_other_databases);
    if (!restored) {
        result.message = fmt::format("Verification failed during restore: {}", restored.error());
    } else {
        auto counted = run_statement(
            connection,
            {"-N", "-e",
             fmt::format(
                 "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '{}';",
                 sandbox)});
        result.success = true;
        result.tables_count = counted ? read_count(decode_output(counted->stdout_bytes)) : 0;
        result.message =
            fmt::format("Verification successful. Restored {} tables.", result.tables_count);
    }

    // Dropped after every load attempt; a drop that fails leaves the result as it is.
    (void)run_statement(connection, {"-e", fmt::format("DROP DATABASE `{}`;", sandbox)});
    return result;
}

}  // namespace tarnwick::services
