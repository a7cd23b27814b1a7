#pragma once

// A MariaDB server of one test alone (scripts/test-mariadb), which the test may kill as a crash
// would and start again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "services/database/mysql_client.h"
#include "support/fixtures.h"

namespace tarnwick::test {

// A server of one test alone, which the test may kill and start again.
class OwnTestServer {
  public:
    OwnTestServer() {
        auto started = platform::run_tool("bash", {script(), "start", folder()});
        if (!started || started->exit_code != 0)
            throw std::runtime_error("the test's server did not start: " +
                                     (started ? started->stderr_bytes : started.error()) +
                                     read_file(dir_ / "server" / "install.log") +
                                     read_file(dir_ / "server" / "error.log"));
        std::istringstream env(read_file(dir_ / "server" / "env"));
        for (std::string line; std::getline(env, line);) {
            auto value = line.substr(line.find('=') + 1);
            if (line.find("_PORT=") != std::string::npos)
                connection_.port = static_cast<std::uint16_t>(std::stoi(value));
            if (line.find("_PASSWORD_FILE=") != std::string::npos)
                connection_.password = read_file(value);
        }
    }
    ~OwnTestServer() { (void)platform::run_tool("bash", {script(), "stop", folder()}); }
    OwnTestServer(const OwnTestServer&) = delete;
    OwnTestServer& operator=(const OwnTestServer&) = delete;

    [[nodiscard]] const services::ConnectionValues& connection() const { return connection_; }

    // The batch output without headings, or the error.
    [[nodiscard]] std::expected<std::string, std::string> sql(const std::string& statement) const {
        return services::run_mysql_tool("mysql", connection_, {"-N", "-e", statement});
    }

    // Kills the server as a crash would, once it has let go of its port and files.
    void kill() {
        std::string pid_file = folder() + "/server.pid";
        pid_t pid = std::stoi(read_file(pid_file));
        std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        restart_args_ = {
            "-c", "pid_file=$1; shift; \"$@\" </dev/null >/dev/null 2>&1 & echo $! > \"$pid_file\"",
            "sh", pid_file};
        for (std::size_t at = 0; at < cmdline.size();) {
            auto end = cmdline.find('\0', at);
            restart_args_.push_back(cmdline.substr(at, end - at));
            at = end + 1;
        }
        if (restart_args_.size() < 5) {
            ADD_FAILURE() << "the test server (pid " << pid << ") was gone before it was killed";
            return;
        }
        // The server by its full path: the PATH of the moment may hold no server program.
        if (auto program = platform::find_program(restart_args_[4], search_path_))
            restart_args_[4] = *program;
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 600 && still_running(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Starts the killed server again with the same arguments, so on the same port; answers once
    // it takes statements again.
    void restart() {
        auto restarted = platform::run_tool("sh", restart_args_);
        if (!restarted || restarted->exit_code != 0) throw std::runtime_error("restart failed");
        for (int i = 0; i < 1200 && !sql("SELECT 1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

  private:
    static std::string script() {
        return std::string(TARNWICK_SOURCE_DIR) + "/scripts/test-mariadb";
    }
    std::string folder() const { return (dir_ / "server").string(); }
    static bool still_running(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto state = text.find(") ");
        return state != std::string::npos && text[state + 2] != 'Z';
    }

    TempDir dir_;
    services::ConnectionValues connection_{"127.0.0.1", 0, "root", ""};
    std::vector<std::string> restart_args_;
    std::string search_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
};

}  // namespace tarnwick::test
