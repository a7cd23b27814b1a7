/*
 * Gives tests their shared helpers: temporary folders, whole-file reads and writes, and the run's
 * MariaDB server found through environment variables. Other helpers run programs with PATH changed
 * for one run, open loopback listeners, and point XDG_RUNTIME_DIR at a private folder. The PATH
 * changes are undone right after run_tool returns, before any error is thrown.
 */
#include "support/fixtures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"

namespace tarnwick::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    // mkdtemp swaps the trailing XXXXXX in the string's own buffer for a unique name and creates
    // the folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removal errors are dropped, so a destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

const TestServer* test_server() {
    // The lambda runs once per process, on the first call. Every later call returns the same
    // pointer, or null if either variable was missing then. The object is never deleted.
    static const TestServer* server = []() -> const TestServer* {
        const char* port = std::getenv("TARNWICK_TEST_MYSQL_PORT");
        const char* password_file = std::getenv("TARNWICK_TEST_MYSQL_PASSWORD_FILE");
        if (!port || !password_file) return nullptr;
        auto* found = new TestServer;
        // The port text goes through stoi and is narrowed to 16 bits. The password is the file's
        // bytes as they stand.
        found->port = static_cast<std::uint16_t>(std::stoi(port));
        found->password = read_file(password_file);
        return found;
    }();
    return server;
}

std::string server_sql(const std::string& sql, const std::string& database) {
    const TestServer* server = test_server();
    if (!server) throw std::runtime_error("no test server: run the tests through scripts/test");
    std::vector<std::string> args;
    // With a database this gives the arguments "-D NAME -e SQL"; without one, only "-e SQL".
    if (!database.empty()) args.insert(args.end(), {"-D", database});
    args.insert(args.end(), {"-e", sql});
    auto output = services::run_mysql_tool("mysql", server->connection(), args);
    if (!output) throw std::runtime_error("SQL failed: " + output.error());
    return *output;
}

nlohmann::ordered_json testhost_invoke(const std::string& name, const std::string& json_args,
                                       const std::string& path_prefix) {
    const char* host = std::getenv("TARNWICK_TESTHOST");
    if (!host) throw std::runtime_error("TARNWICK_TESTHOST is not set");
    // run_tool takes bare names only; the test host is started by its full path instead.
    std::filesystem::path program(host);
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // With prefix "/tmp/rec", host "/build/bin/tarnwick-testhost" and PATH "/usr/bin", PATH
    // becomes "/tmp/rec:/build/bin:/usr/bin". The host is then started by its bare name.
    std::string with_host = (path_prefix.empty() ? "" : path_prefix + ":") +
                            program.parent_path().string() + ":" + saved_path;
    ::setenv("PATH", with_host.c_str(), 1);
    auto result = platform::run_tool(program.filename().string(), {"invoke", name, json_args});
    ::setenv("PATH", saved_path.c_str(), 1);
    if (!result) throw std::runtime_error("cannot start the test host: " + result.error());
    if (result->exit_code != 0)
        throw std::runtime_error("test host failed: " + result->stderr_bytes);
    // Only a zero exit status gets here. Standard output that is not JSON makes parse throw.
    return nlohmann::ordered_json::parse(result->stdout_bytes);
}

platform::ProcessOutput run_stand_in(const std::string& name,
                                     const std::vector<std::string>& args) {
    const char* tools = std::getenv("TARNWICK_TOOL_DIR");
    if (!tools) throw std::runtime_error("TARNWICK_TOOL_DIR is not set");
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (std::string(tools) + ":" + saved).c_str(), 1);
    auto output = platform::run_tool(name, args);
    ::setenv("PATH", saved.c_str(), 1);
    if (!output) throw std::runtime_error(output.error());
    return *output;
}

void run_quietly(const std::string& command) {
    // std::system is nonzero both when the command fails and when the shell cannot run it.
    if (std::system((command + " > /dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

int listen_on_loopback(int& port, const std::string& who) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so bind picks a free one. getsockname then reads
    // it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        throw std::runtime_error(who + " cannot listen");
    }
    port = ntohs(address.sin_port);
    return listener;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    // owner_all replaces the mode, leaving read, write and execute for the owner only.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

PrivateTempFolder::PrivateTempFolder() {
    // dir_ is already built here, as members are made before the body. saved_ stays empty when the
    // variable was unset, and the destructor then unsets it.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder() {
    if (saved_) {
        ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

std::size_t count_option_files() {
    auto dir = platform::user_temp_dir();
    // With no temporary folder there is nothing to count, so 0.
    if (!dir) return 0;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("tarnwick-client-")) ++count;
    }
    return count;
}

}  // namespace tarnwick::test
