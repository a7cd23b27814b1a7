/*
 * Runs an HTTP CONNECT proxy on loopback. accept_loop() starts one relay thread per client and
 * keeps every thread in relays_. Each relay reads the CONNECT header, dials the target, answers
 * 200 or 502, then copies bytes both ways. A single byte written to wake_ stops the acceptor and
 * every relay at once. It is never read, so the pipe stays readable for all of them.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/fixtures.h"

namespace tarnwick::test {

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into a
// failed send instead of SIGPIPE.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Takes only a numeric IPv4 address: "localhost" fails inet_pton and gives -1.
int connect_to(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ConnectProxy::ConnectProxy() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("the proxy cannot make a pipe");
    listener_ = listen_on_loopback(port_, "the proxy");
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    (void)::write(wake_[1], "x", 1);
    // The acceptor is joined first, because it is the only thread that appends to relays_.
    acceptor_.join();
    for (auto& relay : relays_) relay.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ConnectProxy::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) relays_.emplace_back([this, client] { relay(client); });
    }
}

void ConnectProxy::relay(int client) {
    // The request's header: "CONNECT 127.0.0.1:PORT HTTP/1.1", more lines, an empty line.
    std::string request;
    char byte = 0;
    // Reads one byte at a time, so no tunnel bytes after the blank line are taken into the header.
    // The header is capped at 8192 bytes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
        if (::recv(client, &byte, 1, 0) != 1) {
            ::close(client);
            return;
        }
        request += byte;
    }
    int server = -1;
    if (request.starts_with("CONNECT ")) {
        auto target = request.substr(8, request.find(' ', 8) - 8);
        auto colon = target.rfind(':');
        if (colon != std::string::npos)
            server = connect_to(target.substr(0, colon), std::stoi(target.substr(colon + 1)));
    }
    // A request that is not CONNECT, has no colon, or whose target cannot be reached gets a 502
    // and is closed.
    if (server < 0) {
        const char refusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        send_all(client, refusal, sizeof refusal - 1);
        ::close(client);
        return;
    }
    ++tunnels_;
    const char established[] =
        "HTTP/1.1 200 Connection established\r\nProxy-Agent: tarnwick-test\r\n\r\n";
    send_all(client, established, sizeof established - 1);
    char buffer[16384];
    for (bool open = true; open;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        // Since the wake byte is never read, every relay sees it here and ends.
        if (fds[2].revents != 0) break;
        for (int side = 0; side < 2 && open; ++side) {
            if (fds[side].revents == 0) continue;
            auto got = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
            // A recv of 0 means that side has closed. That, or a failed send, ends the tunnel for
            // both sides.
            open = got > 0 && send_all(fds[1 - side].fd, buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(server);
    ::close(client);
}

}  // namespace tarnwick::test
