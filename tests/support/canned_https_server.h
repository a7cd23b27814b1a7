#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/https_server.h"

namespace tarnwick::test {

// HTTPS on 127.0.0.1 and a free port that answers every request with the same bytes, written as
// they stand: for answers a server library will not send, such as "103 Early Hints" before the
// response. One connection at a time; stopped and joined when it goes away.
class CannedHttpsServer {
  public:
    CannedHttpsServer(const TestCertificates& certificates, std::string answer);
    ~CannedHttpsServer();
    CannedHttpsServer(const CannedHttpsServer&) = delete;
    CannedHttpsServer& operator=(const CannedHttpsServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const;
    [[nodiscard]] int requests() const { return requests_.load(); }

  private:
    void serve();
    std::string answer_;
    void* context_ = nullptr;  // the SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace tarnwick::test
