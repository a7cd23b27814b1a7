#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "platform/single_instance.h"

namespace tarnwick::shell::gtk {

// Takes later launches from the single-instance socket inside the main loop: each connection is
// read as its bytes arrive, never with a blocking read, and one that has not sent its whole launch
// within `patience` is dropped. `on_launch` runs on the main thread.
class InstanceListener {
  public:
    using OnLaunch = std::function<void(const platform::Launch&)>;
    static constexpr std::chrono::milliseconds PATIENCE{2000};

    InstanceListener(platform::SingleInstanceGuard& guard, OnLaunch on_launch);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

  private:
    struct Peer {
        std::unique_ptr<platform::PendingLaunch> pending;
        guint read_watch = 0;
        guint deadline = 0;
    };

    void accept_waiting();
    void read_peer(guint id);
    void drop(guint id);

    platform::SingleInstanceGuard& guard_;
    OnLaunch on_launch_;
    guint listen_watch_ = 0;
    guint next_id_ = 1;
    std::map<guint, Peer> peers_;
};

}  // namespace tarnwick::shell::gtk
