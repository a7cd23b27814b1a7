#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/process.h"
#include "services/database/mysql_client.h"

namespace tarnwick::test {

// A fresh folder per test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// The MariaDB server that scripts/test starts for the run (see scripts/test-mariadb).
struct TestServer {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string user = "root";
    std::string password;
    [[nodiscard]] services::ConnectionValues connection() const {
        return {host, port, user, password};
    }
    [[nodiscard]] nlohmann::ordered_json connection_args() const {
        return {{"host", host}, {"port", port}, {"user", user}, {"password", password}};
    }
};
// Null when the run has no server; tests that need one fail with a message then.
[[nodiscard]] const TestServer* test_server();

// Runs SQL on the test server through the client and answers its batch output; throws on failure.
std::string server_sql(const std::string& sql, const std::string& database = "");

// Runs `tarnwick-testhost invoke NAME ARGS` and answers its one output line, parsed. A non-empty
// `path_prefix` is put before PATH for that run (stand-in or recording programs).
[[nodiscard]] nlohmann::ordered_json testhost_invoke(const std::string& name,
                                                     const std::string& json_args,
                                                     const std::string& path_prefix = "");

// Runs one of the Windows stand-ins of the build (TARNWICK_TOOL_DIR first on PATH for that run);
// throws when it cannot start.
[[nodiscard]] platform::ProcessOutput run_stand_in(const std::string& name,
                                                   const std::vector<std::string>& args);

// Runs a command line of the test's own (openssl, signing tools) with its output discarded;
// throws when it fails.
void run_quietly(const std::string& command);

// A listening TCP socket on 127.0.0.1 and a free port, for the tests' own loopback servers; the
// port is written to `port`. Throws with `who` in the text when it cannot listen.
[[nodiscard]] int listen_on_loopback(int& port, const std::string& who);

// Writes an executable shell script (a recording stand-in for a tool).
void write_script(const std::filesystem::path& path, const std::string& body);

// Points the user's temporary folder (XDG_RUNTIME_DIR) at a folder of this test alone, so counts
// of files in it are not disturbed by tests running beside it. Restored afterwards.
class PrivateTempFolder {
  public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

// Client option files in the user's temporary folder right now.
[[nodiscard]] std::size_t count_option_files();

}  // namespace tarnwick::test
