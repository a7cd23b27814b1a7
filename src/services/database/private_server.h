#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/background_process.h"
#include "services/database/mysql_client.h"
#include "services/database/server_programs.h"

namespace tarnwick::services {

// How long each step of a private server may take before it counts as failed.
struct PrivateServerBounds {
    std::chrono::milliseconds initialise = std::chrono::minutes(3);
    std::chrono::milliseconds start = std::chrono::minutes(2);
    std::chrono::milliseconds shutdown = std::chrono::seconds(30);
};

// A throw-away database server of the program's own, for loading files nobody vouches for: a
// fresh 0700 folder in the user's temporary folder holds its data folder and its socket; it
// listens on no network, checks no grants, runs no events, writes no binary log, reads and writes
// files only inside its folder and loads no plugins. Once stopped (or destroyed, on every path)
// it has ended and its folder is gone.
class PrivateServer {
  public:
    // Creates the folder and initialises a data folder in it with the installer, or with the
    // server itself for a MySQL server.
    [[nodiscard]] static std::expected<PrivateServer, std::string> initialise(
        const ServerPrograms& programs, PrivateServerBounds bounds = {});
    // Starts the server and waits until it answers on its socket.
    [[nodiscard]] std::expected<void, std::string> start();
    // Shuts the server down, ends it when it does not go within the bound, and removes the
    // folder. Nothing is left to do afterwards.
    void stop();

    PrivateServer(PrivateServer&& other) noexcept;
    PrivateServer& operator=(PrivateServer&&) = delete;
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;
    ~PrivateServer();

    // The tools reach it through its socket as root, without a password.
    [[nodiscard]] ConnectionValues connection() const;
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    // The server's process id while it runs.
    [[nodiscard]] std::optional<std::int64_t> pid() const;

  private:
    PrivateServer(ServerPrograms programs, PrivateServerBounds bounds, std::filesystem::path folder)
        : programs_(std::move(programs)), bounds_(bounds), folder_(std::move(folder)) {}
    [[nodiscard]] std::expected<void, std::string> initialise_data();
    [[nodiscard]] std::expected<bool, std::string> is_mariadb();
    [[nodiscard]] std::vector<std::string> server_options() const;
    [[nodiscard]] std::expected<void, std::string> wait_until_answering();

    ServerPrograms programs_;
    PrivateServerBounds bounds_;
    std::filesystem::path folder_;
    bool mariadb_ = true;
    std::optional<platform::BackgroundProcess> server_;
};

// Initialises and starts a private server: the two steps at once.
[[nodiscard]] std::expected<PrivateServer, std::string> start_private_server(
    const ServerPrograms& programs, PrivateServerBounds bounds = {});

}  // namespace tarnwick::services
