/*
 * Keeps, for each server, the sandbox names left behind, in one process-wide map guarded by a
 * mutex: keeping adds a name to its server's list once, and taking hands out and removes that
 * server's whole list. Accounts never split a server, and a socket connection never shares a key
 * with a TCP one.
 */
#include "services/database/left_sandboxes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace tarnwick::services {

namespace {

// A server as the connection reaches it; the account does not matter.
using ServerKey = std::tuple<std::string, std::uint16_t, std::string>;

// A socket outranks host and port: a socket "/tmp/m.sock" with host "db" gives ("", 0,
// "/tmp/m.sock"), whatever the host.
ServerKey key_of(const ConnectionValues& connection) {
    if (!connection.socket.empty()) return {{}, 0, connection.socket};
    return {connection.host, connection.port, {}};
}

struct LeftSandboxes {
    std::mutex mutex;
    std::map<ServerKey, std::vector<std::string>> by_server;
};

LeftSandboxes& left_sandboxes() {
    static LeftSandboxes* kept = new LeftSandboxes();  // outlives every thread
    return *kept;
}

}  // namespace

void keep_left_sandbox(const ConnectionValues& connection, const std::string& sandbox) {
    auto& kept = left_sandboxes();
    std::lock_guard lock(kept.mutex);
    auto& names = kept.by_server[key_of(connection)];
    // A name kept twice stays once, at its first place, so the list stays oldest first.
    if (std::ranges::find(names, sandbox) == names.end()) names.push_back(sandbox);
}

std::vector<std::string> take_left_sandboxes(const ConnectionValues& connection) {
    auto& kept = left_sandboxes();
    std::lock_guard lock(kept.mutex);
    auto found = kept.by_server.find(key_of(connection));
    if (found == kept.by_server.end()) return {};
    auto names = std::move(found->second);
    kept.by_server.erase(found);
    return names;
}

}  // namespace tarnwick::services
