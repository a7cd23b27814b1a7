#include "services/database/mysql_client.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "services/database/tool_failure.h"
#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

std::string client_option_file_text(const std::string& password) {
    // The option-file reader strips one pair of surrounding quotes and undoes these escapes;
    // inside quotes "#" and ";" are no comment.
    std::string value;
    for (char c : password) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '"':
                value += "\\\"";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\b':
                value += "\\b";
                break;
            default:
                value += c;
                break;
        }
    }
    return "[client]\npassword=\"" + value + "\"\n";
}

std::expected<ClientOptionFile, std::string> ClientOptionFile::create(const std::string& password) {
    constexpr std::string_view CREATE_FAILED = "Failed to create the client option file: ";
    constexpr std::string_view WRITE_FAILED = "Failed to write the client option file: ";
    auto dir = platform::user_temp_dir();
    if (!dir) return std::unexpected(std::string(CREATE_FAILED) + dir.error());
    std::filesystem::path name = *dir / "tarnwick-client-XXXXXX.cnf";
    // Created 0600 and new, before a byte of the password is written, and listed for the way out
    // as it is made. A run that starts while the program ends (a failure's follow-up, say) would
    // leave the password behind: it gets no file.
    auto handle = platform::create_transient_file(name, 0600, /*suffix_length=*/4);
    if (!handle && handle.error() == ECANCELED)
        return std::unexpected(std::string(CREATE_FAILED) + "the program is ending");
    if (!handle)
        return std::unexpected(std::string(CREATE_FAILED) +
                               platform::system_error_text(handle.error()));
    ClientOptionFile file{name};
    auto written = handle->write_all(client_option_file_text(password));
    if (written) written = handle->close();
    if (!written)
        return std::unexpected(std::string(WRITE_FAILED) +
                               platform::system_error_text(written.error()));
    return file;
}

ClientOptionFile::ClientOptionFile(ClientOptionFile&& other) noexcept
    : path_(std::move(other.path_)) {
    other.path_.clear();
}

ClientOptionFile::~ClientOptionFile() {
    if (path_.empty()) return;
    platform::remove_file_quietly(path_);
    platform::forget_transient_file(path_);
}

std::expected<ConnectionArgs, std::string> mysql_connection_args(
    const ConnectionValues& connection) {
    ConnectionArgs result;
    if (!connection.password.empty()) {
        auto file = ClientOptionFile::create(connection.password);
        if (!file) return std::unexpected(file.error());
        // The tools accept this option only as the very first argument.
        result.args.push_back("--defaults-extra-file=" + file->path().string());
        result.option_file.emplace(std::move(*file));
    }
    if (connection.socket.empty()) {
        result.args.insert(result.args.end(),
                           {"-h", connection.host, "-P", std::to_string(connection.port)});
    } else {
        // The protocol too, so no option file can turn the run to TCP.
        result.args.insert(result.args.end(),
                           {"--socket=" + connection.socket, "--protocol=SOCKET"});
    }
    result.args.insert(result.args.end(), {"-u", connection.user});
    return result;
}

std::expected<ToolOutput, std::string> run_mysql(const std::string& program,
                                                 const ConnectionValues& connection,
                                                 const std::vector<std::string>& own_args,
                                                 const platform::FileHandle* stdin_file,
                                                 std::size_t stdout_limit,
                                                 const platform::FileHandle* stdout_file,
                                                 const platform::Confinement* confinement) {
    auto leading = mysql_connection_args(connection);
    if (!leading) return std::unexpected(leading.error());
    std::vector<std::string> args = std::move(leading->args);
    args.insert(args.end(), own_args.begin(), own_args.end());
    auto output =
        platform::run_tool(program, args, stdin_file, stdout_limit, stdout_file, confinement);
    leading->option_file.reset();  // deleted as soon as the tool has ended
    return output;
}

std::string mysql_failure_text(const std::string& program, const ConnectionValues& connection,
                               const ToolOutput& output) {
    if (!text::trim(text::decode_output(output.stderr_bytes)).empty())
        return tool_failure_text(program, output);
    // The tool ran, so it had reached the server; one that answers no more has gone away under it.
    auto probe =
        run_mysql("mysql", connection, {"-N", "-e", "SELECT 1"}, nullptr, platform::DISCARD_OUTPUT);
    bool answers = probe && probe->exit_code == 0;
    return tool_failure_text(program, output, answers ? "" : SERVER_CLOSED_TEXT);
}

std::expected<std::string, std::string> run_mysql_tool(const std::string& program,
                                                       const ConnectionValues& connection,
                                                       const std::vector<std::string>& own_args,
                                                       const platform::FileHandle* stdin_file) {
    auto output = run_mysql(program, connection, own_args, stdin_file);
    if (!output) return std::unexpected(output.error());
    if (output->exit_code != 0)
        return std::unexpected(mysql_failure_text(program, connection, *output));
    if (output->stdout_cut)
        return std::unexpected(
            fmt::format(fmt::runtime(OUTPUT_TOO_LONG_TEXT), platform::STDOUT_LIMIT >> 20));
    return text::decode_output(output->stdout_bytes);
}

}  // namespace tarnwick::services
