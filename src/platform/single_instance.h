#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

// What a later launch of the program hands over to the running one.
struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};

// A later launch's connection to the running instance, read as its bytes arrive so that a peer
// that sends slowly never holds the caller. Closed when it goes away.
class PendingLaunch {
  public:
    enum class Progress {
        waiting,   // more bytes to come; read again when the socket is readable
        complete,  // the whole launch arrived and was acknowledged: take it with launch()
        dropped,   // the peer sent something that is no launch, too much, or went away
    };

    ~PendingLaunch();
    PendingLaunch(const PendingLaunch&) = delete;
    PendingLaunch& operator=(const PendingLaunch&) = delete;

    // The connected socket (non-blocking), to watch for readability.
    [[nodiscard]] int fd() const { return fd_; }
    // Reads what has arrived, without blocking.
    [[nodiscard]] Progress read_available();
    // The launch, once read_available answered complete.
    [[nodiscard]] const Launch& launch() const { return launch_; }

  private:
    friend class SingleInstanceGuard;
    explicit PendingLaunch(int fd) : fd_(fd) {}
    int fd_;
    std::string bytes_;
    Launch launch_;
};

// The single-instance guard: the first process of a user listens on a socket in the user's
// private runtime folder; a later one sends its launch there and ends.
class SingleInstanceGuard {
  public:
    // Becomes the running instance (a guard), or hands `self` over to the running instance
    // (a null guard: the caller ends with exit code 0). The error is the system's text.
    [[nodiscard]] static std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> acquire(
        const std::filesystem::path& socket_path, const Launch& self);

    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // The listening socket, to watch for readability.
    [[nodiscard]] int fd() const { return fd_; }

    // Takes one waiting connection, without blocking. Null when nobody is waiting; a peer of
    // another user is closed at once and the next one is taken.
    [[nodiscard]] std::unique_ptr<PendingLaunch> accept_peer();

  private:
    SingleInstanceGuard(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

// This process's own launch: its arguments (the program path first) and working folder.
[[nodiscard]] Launch current_launch();

// The socket of this user's running instance of `identifier`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> single_instance_socket_path(
    const std::string& identifier);

}  // namespace tarnwick::platform
