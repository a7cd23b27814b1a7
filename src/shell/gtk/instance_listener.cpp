/*
 * Takes later launches from the single-instance guard's socket inside the GLib main loop. A watch
 * on the listening socket accepts every peer that is waiting. Each peer gets a read watch and a
 * deadline timer, stored under a numeric id in peers_, and each source holds its own heap PeerRef
 * that its destroy notify deletes. read_peer reads whatever has arrived and then waits, passes a
 * complete launch to on_launch, or drops the peer; the deadline drops it whatever its state.
 */
#include "shell/gtk/instance_listener.h"

#include <glib-unix.h>

namespace tarnwick::shell::gtk {

namespace {

// What a peer's sources need to find their way back.
struct PeerRef {
    // An id, not a Peer pointer: once a peer is erased, a late callback finds nothing in peers_
    // and returns.
    InstanceListener* listener;
    guint id;
};

}  // namespace

InstanceListener::InstanceListener(platform::SingleInstanceGuard& guard, OnLaunch on_launch)
    : guard_(guard), on_launch_(std::move(on_launch)) {
    // The callback uses this, so the destructor removes the watch before the listener goes away.
    listen_watch_ = g_unix_fd_add(
        guard_.fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<InstanceListener*>(data)->accept_waiting();
            return G_SOURCE_CONTINUE;
        },
        this);
}

InstanceListener::~InstanceListener() {
    if (listen_watch_ != 0) g_source_remove(listen_watch_);
    for (auto& [id, peer] : peers_) {
        g_source_remove(peer.read_watch);
        g_source_remove(peer.deadline);
    }
}

void InstanceListener::accept_waiting() {
    // Loops until accept_peer answers nothing, so several peers waiting at one wakeup are all
    // taken.
    while (auto pending = guard_.accept_peer()) {
        guint id = next_id_++;
        Peer& peer = peers_[id];
        int fd = pending->fd();
        peer.pending = std::move(pending);
        auto on_readable = [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* ref = static_cast<PeerRef*>(data);
            ref->listener->read_peer(ref->id);
            // read_peer removes this source itself once the peer is done.
            return G_SOURCE_CONTINUE;
        };
        auto on_deadline = [](gpointer data) -> gboolean {
            auto* ref = static_cast<PeerRef*>(data);
            ref->listener->drop(ref->id);
            return G_SOURCE_CONTINUE;
        };
        auto release = [](gpointer data) { delete static_cast<PeerRef*>(data); };
        peer.read_watch = g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            on_readable, new PeerRef{this, id}, release);
        // Two separate PeerRefs, because each source's destroy notify deletes the one it was
        // given.
        peer.deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, PATIENCE.count(), on_deadline,
                                           new PeerRef{this, id}, release);
    }
}

void InstanceListener::read_peer(guint id) {
    auto found = peers_.find(id);
    if (found == peers_.end()) return;
    auto progress = found->second.pending->read_available();
    // A launch that has only partly arrived keeps its watches and waits for more bytes or the
    // deadline.
    if (progress == platform::PendingLaunch::Progress::waiting) return;
    if (progress == platform::PendingLaunch::Progress::complete) {
        // Kept until the handler is done: the peer's launch lives in it.
        auto pending = std::move(found->second.pending);
        drop(id);
        if (on_launch_) on_launch_(pending->launch());
        return;
    }
    // Any other progress drops the peer without calling on_launch.
    drop(id);
}

// Reached from read_peer and from the deadline. The lookup makes a second call for the same id do
// nothing.
void InstanceListener::drop(guint id) {
    auto found = peers_.find(id);
    if (found == peers_.end()) return;
    // Removing a source from inside its own callback is allowed; its PeerRef goes with it.
    g_source_remove(found->second.read_watch);
    g_source_remove(found->second.deadline);
    peers_.erase(found);
}

}  // namespace tarnwick::shell::gtk
