/*
 * Serves one canned HTTPS answer on loopback from a background thread. The constructor loads the
 * certificate into an OpenSSL context, makes a wake pipe and a listener, then starts serve().
 * serve() takes one connection at a time: it does the TLS handshake, reads until the header's
 * blank line, writes the stored bytes and closes. The destructor writes to the pipe so that
 * serve() returns, and frees the context only after that.
 */
#include "support/canned_https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/fixtures.h"

namespace tarnwick::test {

CannedHttpsServer::CannedHttpsServer(const TestCertificates& certificates, std::string answer)
    : answer_(std::move(answer)) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // The certificate chain and the key must both load, or the constructor throws before a thread
    // exists.
    if (context == nullptr ||
        SSL_CTX_use_certificate_chain_file(context, certificates.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificates.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the canned HTTPS server cannot use its certificate");
    context_ = context;
    // The byte written here by the destructor is the only way out of serve()'s endless poll.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("the server cannot make a pipe");
    listener_ = listen_on_loopback(port_, "the canned HTTPS server");
    // The thread starts last, so listener_, wake_ and context_ are all set before serve() reads
    // them.
    thread_ = std::thread([this] { serve(); });
}

CannedHttpsServer::~CannedHttpsServer() {
    (void)::write(wake_[1], "x", 1);
    // The join comes before the closes, so serve() never polls or accepts on a closed descriptor.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string CannedHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void CannedHttpsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply tried again.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A client that stops answering must not hold the server.
        timeval timeout{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(ssl, client);
        // A failed handshake skips reading and writing, but the SSL object and the socket are
        // still released.
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            // A read that fails, hits the ten-second timeout or reaches the end leaves the loop,
            // possibly without a full header.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // A request is counted and answered only when its header ended with the blank line.
            if (request.find("\r\n\r\n") != std::string::npos) {
                ++requests_;
                SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(client);
    }
}

}  // namespace tarnwick::test
