#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/fixtures.h"

namespace tarnwick::test {

// A certificate authority made for this test run, and a certificate it signed for 127.0.0.1.
struct TestCertificates {
    std::filesystem::path ca;  // the authority's certificate: what SSL_CERT_FILE names to trust it
    std::filesystem::path certificate;
    std::filesystem::path key;
};
// Makes a new authority and server certificate in `folder` with the openssl command.
[[nodiscard]] TestCertificates make_test_certificates(const std::filesystem::path& folder);

// HTTPS on 127.0.0.1 and a free port, serving what the test registers on `server()`. Stopped
// and joined when it goes away.
class HttpsServer {
  public:
    explicit HttpsServer(const TestCertificates& certificates);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Register routes before `start`.
    httplib::SSLServer& server() { return *server_; }
    void start();
    [[nodiscard]] std::string url(const std::string& path) const;
    [[nodiscard]] int port() const { return port_; }

  private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tarnwick::test
