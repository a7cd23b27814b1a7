#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/system_error.h"

namespace tarnwick::platform {

namespace {

constexpr std::size_t MAX_LAUNCH_BYTES = 1 << 20;

// The address of the socket at `path`. A path longer than an address holds is reached through
// its folder, held open in `folder` while the address is used: /proc/self/fd/N/name names the
// same file, so a runtime folder of any length still holds the socket.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path,
                                                       int& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return std::unexpected(last_system_error_text());
        text = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().native();
        if (text.size() >= sizeof(address.sun_path))
            return std::unexpected("The instance socket path is too long: " + path.native());
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Closes the folder a long socket path is reached through.
struct HeldFolder {
    int fd = -1;
    HeldFolder() = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() {
        if (fd >= 0) ::close(fd);
    }
};

void set_timeout(int fd, int option, int seconds) {
    timeval timeout{.tv_sec = seconds, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout));
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends the launch over a connected socket and waits briefly for the running instance to take
// it, so that the later process ends only once its launch has been handled.
void hand_over(int fd, const Launch& self) {
    nlohmann::json message{{"args", self.args}, {"cwd", self.cwd}};
    set_timeout(fd, SO_SNDTIMEO, 5);
    set_timeout(fd, SO_RCVTIMEO, 5);
    if (!write_all(fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
        return;
    shutdown(fd, SHUT_WR);
    char ack = 0;
    while (::recv(fd, &ack, 1, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> SingleInstanceGuard::acquire(
    const std::filesystem::path& socket_path, const Launch& self) {
    HeldFolder folder;
    auto address = socket_address(socket_path, folder.fd);
    if (!address) return std::unexpected(address.error());

    // Two tries: a stale socket is removed after the first, and a process that won a race to
    // bind is reached on the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0) return std::unexpected(last_system_error_text());
        if (::connect(client, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) ==
            0) {
            hand_over(client, self);
            ::close(client);
            return std::unique_ptr<SingleInstanceGuard>();
        }
        int connect_error = errno;
        ::close(client);
        // Nobody listens on a socket file left by a process that ended without cleaning up.
        if (connect_error == ECONNREFUSED) ::unlink(socket_path.c_str());

        int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (server < 0) return std::unexpected(last_system_error_text());
        mode_t old_mask = ::umask(077);
        int bound = ::bind(server, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
        ::umask(old_mask);
        if (bound == 0 && ::listen(server, 8) == 0) {
            return std::unique_ptr<SingleInstanceGuard>(
                new SingleInstanceGuard(server, socket_path));
        }
        int bind_error = errno;
        ::close(server);
        if (bind_error != EADDRINUSE) return std::unexpected(system_error_text(bind_error));
    }
    return std::unexpected(
        std::string("Another instance holds the instance socket but does not answer"));
}

SingleInstanceGuard::~SingleInstanceGuard() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::unique_ptr<PendingLaunch> SingleInstanceGuard::accept_peer() {
    for (;;) {
        int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr;
        }
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        // The folder is private already; the peer check keeps another user out even if it is not.
        if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            credentials.uid == getuid()) {
            return std::unique_ptr<PendingLaunch>(new PendingLaunch(peer));
        }
        ::close(peer);
    }
}

PendingLaunch::~PendingLaunch() { ::close(fd_); }

PendingLaunch::Progress PendingLaunch::read_available() {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::waiting;
        if (n < 0) return Progress::dropped;
        if (n == 0) break;  // the peer has sent all it will send
        bytes_.append(buffer, static_cast<std::size_t>(n));
        if (bytes_.size() > MAX_LAUNCH_BYTES) return Progress::dropped;
    }
    auto message = nlohmann::json::parse(bytes_, nullptr, false);
    if (!message.is_object() || !message.contains("args") || !message["args"].is_array() ||
        !message.contains("cwd") || !message["cwd"].is_string()) {
        return Progress::dropped;
    }
    Launch received;
    received.cwd = message["cwd"].get<std::string>();
    for (const auto& arg : message["args"]) {
        if (!arg.is_string()) return Progress::dropped;
        received.args.push_back(arg.get<std::string>());
    }
    launch_ = std::move(received);
    // One byte into an empty socket buffer: never blocks. A peer that no longer waits for it
    // changes nothing.
    (void)write_all(fd_, "1");
    return Progress::complete;
}

Launch current_launch() {
    Launch launch;
    std::error_code error;
    launch.cwd = std::filesystem::current_path(error).string();
    // /proc/self/cmdline: the arguments as the kernel got them, each ended by a NUL.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0')) launch.args.push_back(arg);
    return launch;
}

std::expected<std::filesystem::path, std::string> single_instance_socket_path(
    const std::string& identifier) {
    auto folder = user_temp_dir();
    if (!folder) return std::unexpected(folder.error());
    return *folder / (identifier + ".instance");
}

}  // namespace tarnwick::platform
