#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace tarnwick::services {

// The outcome of a MySQL tool run that started: exit code and both captured streams, whole.
using ToolOutput = platform::ProcessOutput;

inline constexpr std::string_view OUTPUT_TOO_LONG_TEXT =
    "The tool's answer is longer than the program reads ({} MiB)";

// The four values that reach every MySQL tool run, unchanged.
struct ConnectionValues {
    ConnectionValues() = default;
    // The four values, and the socket of a server of the program's own.
    ConnectionValues(std::string host, std::uint16_t port, std::string user, std::string password,
                     std::string socket = {})
        : host(std::move(host)),
          port(port),
          user(std::move(user)),
          password(std::move(password)),
          socket(std::move(socket)) {}

    std::string host;
    std::uint16_t port = 3306;
    std::string user;
    std::string password;  // empty: no password given
    // A server of the program's own is reached through this local socket in place of host and
    // port; empty for every other server.
    std::string socket;
};

// A 0600 file in the user's temporary folder that hands the password to the MySQL tools, so it
// never stands in an argument list. Deleted when this object goes away, and on the program's way
// out while it still exists.
class ClientOptionFile {
  public:
    [[nodiscard]] static std::expected<ClientOptionFile, std::string> create(
        const std::string& password);
    ClientOptionFile(ClientOptionFile&& other) noexcept;
    ClientOptionFile& operator=(ClientOptionFile&&) = delete;
    ClientOptionFile(const ClientOptionFile&) = delete;
    ~ClientOptionFile();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    explicit ClientOptionFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The option file's text for a password: a `client` section whose value reads back unchanged.
[[nodiscard]] std::string client_option_file_text(const std::string& password);

// Leading arguments of a MySQL tool run, with the option file that must outlive the run when the
// password is not empty.
struct ConnectionArgs {
    std::vector<std::string> args;
    std::optional<ClientOptionFile> option_file;
};
[[nodiscard]] std::expected<ConnectionArgs, std::string> mysql_connection_args(
    const ConnectionValues& connection);

// Runs a MySQL tool with the leading connection arguments followed by `own_args`, held to
// `confinement` when given. The error is the option file's or the start error's text. The option
// file is gone when this returns. Standard output goes into `stdout_file` when one is given
// (run_tool).
[[nodiscard]] std::expected<ToolOutput, std::string> run_mysql(
    const std::string& program, const ConnectionValues& connection,
    const std::vector<std::string>& own_args, const platform::FileHandle* stdin_file = nullptr,
    std::size_t stdout_limit = platform::STDOUT_LIMIT,
    const platform::FileHandle* stdout_file = nullptr,
    const platform::Confinement* confinement = nullptr);

// The failure text of a MySQL tool's run (tool_failure_text). When the tool wrote no error text
// and the server no longer answers a connection, the likely cause is SERVER_CLOSED_TEXT.
[[nodiscard]] std::string mysql_failure_text(const std::string& program,
                                             const ConnectionValues& connection,
                                             const ToolOutput& output);

// run_mysql, judged: the decoded standard output on exit code 0, else the decoded standard error
// (or the start error's text). An answer cut at the output limit is a failure, never a part
// passed off as the whole.
[[nodiscard]] std::expected<std::string, std::string> run_mysql_tool(
    const std::string& program, const ConnectionValues& connection,
    const std::vector<std::string>& own_args, const platform::FileHandle* stdin_file = nullptr);

}  // namespace tarnwick::services
