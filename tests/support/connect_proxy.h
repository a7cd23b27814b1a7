#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

// An HTTP proxy on 127.0.0.1 and a free port that takes CONNECT only, as the proxies in front of
// company networks do for HTTPS: it answers "200 Connection established" with a header of its
// own, then relays bytes both ways until either side closes. Stopped and joined when it goes away.
class ConnectProxy {
  public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:{port}", for https_proxy.
    [[nodiscard]] std::string url() const;
    // How many tunnels it has opened so far.
    [[nodiscard]] int tunnels() const { return tunnels_.load(); }

  private:
    void accept_loop();
    void relay(int client);
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // written to stop every thread
    std::atomic<int> tunnels_{0};
    std::thread acceptor_;
    std::vector<std::thread> relays_;
};

}  // namespace tarnwick::test
