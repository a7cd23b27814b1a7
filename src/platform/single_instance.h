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

    // Takes one waiting launch. None when nobody is waiting, or when the peer is another user
    // or sent something that is no launch.
    [[nodiscard]] std::optional<Launch> accept_launch();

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
