/*
 * Builds throwaway TLS material with the openssl tool and runs a cpp-httplib HTTPS server on
 * loopback. make_test_certificates makes a CA, then a server key and certificate signed by it.
 * HttpsServer loads that certificate, and start() binds and listens on a thread. It waits until
 * the server is running, so a url() is usable as soon as start() returns.
 */
#include "support/https_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tarnwick::test {

namespace fs = std::filesystem;

TestCertificates make_test_certificates(const fs::path& folder) {
    fs::create_directories(folder);
    TestCertificates made{folder / "ca.crt", folder / "server.crt", folder / "server.key"};
    // The folder is put in single quotes so that spaces in its path survive the shell.
    std::string dir = "'" + folder.string() + "'";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_quietly("openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir +
                "/ca.crt -days 2 -subj /CN=Tarnwick-Test-CA");
    run_quietly("openssl req" + ec + " -keyout " + dir + "/server.key -out " + dir +
                "/server.csr -subj /CN=127.0.0.1");
    std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // Signs the server request with the CA. Both certificates stay valid for two days.
    run_quietly("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.crt -CAkey " +
                dir + "/ca.key -CAcreateserial -out " + dir + "/server.crt -days 2 -extfile " +
                dir + "/server.ext");
    return made;
}

HttpsServer::HttpsServer(const TestCertificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.certificate.c_str(),
                                                   certificates.key.c_str())) {
    if (!server_->is_valid())
        throw std::runtime_error("the test HTTPS server cannot use its certificate");
}

void HttpsServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test HTTPS server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins with yield for up to ten seconds until the listening thread reports it is running.
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the test HTTPS server did not start");
        std::this_thread::yield();
    }
}

HttpsServer::~HttpsServer() {
    server_->stop();
    // joinable() covers a server whose start() was never called or threw before the thread
    // existed.
    if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tarnwick::test
