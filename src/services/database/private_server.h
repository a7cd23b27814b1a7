#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/background_process.h"
#include "services/database/buffer_pool.h"
#include "services/database/data_template.h"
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
// fresh 0700 folder in the user's temporary folder holds its data folder and its socket (named
// through a short link to the folder when the folder's path is too long for a socket's); it
// listens on no network, runs no events, writes no binary log, follows no symbolic links, reads
// and writes SQL's files only in one folder of its own and loads no plugins. Where the system can
// confine it, the kernel holds it, its initialisation and the clients run against it to that
// folder for writing, to the system's and the installation's folders for reading, and to no TCP.
// Once stopped (or destroyed, on every path) it has ended and its folder is gone.
class PrivateServer {
  public:
    // Creates the folder, makes the confinement where the system has one, and fills the data
    // folder from the server program's template (data_template.h), which the installer (or, for
    // a MySQL server, the server itself) makes when there is none that serves; without a cache
    // folder to keep it in, initialises the data folder itself. The server gets a buffer pool of
    // `buffer_pool_bytes` (buffer_pool.h).
    [[nodiscard]] static std::expected<PrivateServer, std::string> initialise(
        const ServerPrograms& programs, PrivateServerBounds bounds = {},
        std::uint64_t buffer_pool_bytes = MIN_BUFFER_POOL_BYTES);
    // Starts the server and waits until it answers on its socket, through a session of its own
    // that stays open for ask().
    [[nodiscard]] std::expected<void, std::string> start();
    // The first line of what `statement` answers (one row, no heading) in the session opened at
    // the start. Opened before anything was loaded, it holds on whatever a load later does to
    // the server's accounts. The error says the session gave no answer.
    [[nodiscard]] std::expected<std::string, std::string> ask(const std::string& statement);
    // Whether the data folder was copied from a template.
    [[nodiscard]] bool from_template() const { return !template_home_.empty(); }
    // Takes the template the data folder came from out of use: the next server makes it again.
    void discard_template();
    // Ends the session, tells the server to end (its own signal, SIGTERM), kills it when it does
    // not go within the bound, and removes the folder. Nothing is left to do afterwards.
    void stop();

    PrivateServer(PrivateServer&& other) noexcept;
    PrivateServer& operator=(PrivateServer&&) = delete;
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;
    ~PrivateServer();

    // The tools reach it through its socket as root, without a password: the account the
    // initialisation made, reached only through the socket in the 0700 folder.
    [[nodiscard]] ConnectionValues connection() const;
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    // The server's process id while it runs.
    [[nodiscard]] std::optional<std::int64_t> pid() const;
    // What holds the server and its clients; null where the system cannot confine them, and then
    // `unconfined_reason` says why.
    [[nodiscard]] const platform::Confinement* confinement() const {
        return confinement_ ? &*confinement_ : nullptr;
    }
    [[nodiscard]] const std::string& unconfined_reason() const { return unconfined_reason_; }

  private:
    PrivateServer(ServerPrograms programs, PrivateServerBounds bounds, std::filesystem::path folder)
        : programs_(std::move(programs)), bounds_(bounds), folder_(std::move(folder)) {}
    [[nodiscard]] std::expected<void, std::string> confine();
    // Chooses the socket's path: in the folder, or through a short link to it where the folder's
    // own path leaves the socket too long a name.
    [[nodiscard]] std::expected<void, std::string> name_socket();
    [[nodiscard]] std::expected<void, std::string> initialise_data();
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> initialiser_args(
        const std::filesystem::path& data, const std::filesystem::path& tmp) const;
    [[nodiscard]] std::expected<void, std::string> run_initialiser(
        const std::filesystem::path& data, const std::filesystem::path& tmp,
        const std::filesystem::path& log, const platform::Confinement* confinement) const;
    [[nodiscard]] std::expected<void, std::string> read_version();
    [[nodiscard]] std::vector<std::string> server_options() const;
    [[nodiscard]] std::expected<void, std::string> wait_until_answering();

    ServerPrograms programs_;
    PrivateServerBounds bounds_;
    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::filesystem::path socket_link_;  // empty unless the socket is named through one
    std::uint64_t buffer_pool_bytes_ = MIN_BUFFER_POOL_BYTES;
    std::string version_;
    bool mariadb_ = true;
    std::filesystem::path template_home_;  // empty unless the data folder came from a template
    TemplateKey template_key_;
    std::optional<platform::Confinement> confinement_;
    std::string unconfined_reason_;
    std::optional<platform::BackgroundProcess> server_;
    std::optional<platform::BackgroundProcess> session_;
};

// Whether `name`, a file name alone, is that of a private server's folder in the temporary
// folder: "tarnwick-verify-" and 16 hexadecimal digits, as only this program names them.
[[nodiscard]] bool is_private_server_folder_name(const std::string& name);

// Initialises and starts a private server: the two steps at once. When the server does not start
// from its template's copy, that template is made again for the next server.
[[nodiscard]] std::expected<PrivateServer, std::string> start_private_server(
    const ServerPrograms& programs, PrivateServerBounds bounds = {},
    std::uint64_t buffer_pool_bytes = MIN_BUFFER_POOL_BYTES);

}  // namespace tarnwick::services
