// A small server for the tests of port owners: opens the sockets its arguments name, prints
// "ready" on standard output and then waits to be killed. Started through links named after the
// servers it plays ("mysqld", "nginx", "httpd"), which become its process name.
//   tcp4:ADDRESS:PORT   a listening TCP socket (tcp6:[ADDRESS]:PORT for IPv6, IPv6 only)
//   udp4:ADDRESS:PORT   a bound UDP socket (udp6:… likewise)
//   established:PORT    a connection on 127.0.0.1:PORT whose listener is closed again, so only
//                       the two ends of the connection stay
//   pairs:COUNT:FIRST   COUNT listeners on 127.0.0.1 from port FIRST on, each with one connection
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

sockaddr_storage address(bool v6, const std::string& host, int port, socklen_t& length) {
    sockaddr_storage storage{};
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) fail("address " + host);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) fail("address " + host);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

int bound(int type, bool v6, const std::string& host, int port) {
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, type, 0);
    if (fd < 0) fail("socket");
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    socklen_t length = 0;
    auto storage = address(v6, host, port, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0)
        fail("bind " + host + ":" + std::to_string(port));
    if (type == SOCK_STREAM && ::listen(fd, 16) != 0) fail("listen");
    return fd;
}

// Connects to a listener on 127.0.0.1:port and accepts the connection.
void connect_to(int listener, int port) {
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    socklen_t length = 0;
    auto storage = address(false, "127.0.0.1", port, length);
    if (::connect(client, reinterpret_cast<sockaddr*>(&storage), length) != 0) fail("connect");
    if (::accept(listener, nullptr, nullptr) < 0) fail("accept");
}

void open_socket(const std::string& spec) {
    auto colon = spec.find(':');
    std::string kind = spec.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
    if (kind == "established") {
        int port = std::stoi(rest);
        int listener = bound(SOCK_STREAM, false, "127.0.0.1", port);
        connect_to(listener, port);
        ::close(listener);
        return;
    }
    if (kind == "pairs") {
        auto second = rest.find(':');
        int count = std::stoi(rest.substr(0, second));
        int first = std::stoi(rest.substr(second + 1));
        rlimit limit{static_cast<rlim_t>(count) * 3 + 64, static_cast<rlim_t>(count) * 3 + 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("setrlimit");
        for (int i = 0; i < count; ++i) {
            int listener = bound(SOCK_STREAM, false, "127.0.0.1", first + i);
            connect_to(listener, first + i);
        }
        return;
    }
    auto last = rest.rfind(':');
    if (last == std::string::npos) fail("bad socket " + spec);
    std::string host = rest.substr(0, last);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = std::stoi(rest.substr(last + 1));
    if (kind == "tcp4" || kind == "tcp6") {
        bound(SOCK_STREAM, kind == "tcp6", host, port);
    } else if (kind == "udp4" || kind == "udp6") {
        bound(SOCK_DGRAM, kind == "udp6", host, port);
    } else {
        fail("bad socket " + spec);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) open_socket(argv[i]);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
