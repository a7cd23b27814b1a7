/*
 * Tests SingleInstanceGuard over a Unix socket. The first acquire at a path returns a non-null
 * guard and becomes the running instance. A later acquire sends its Launch (arguments and working
 * folder) as JSON, waits to be told it was taken, and returns an empty result. The running side
 * polls accept_peer, which gives null when nobody is waiting, then reads each PendingLaunch with
 * read_available without blocking until it is complete or dropped. The helpers retry every 10 ms
 * up to 500 times, about five seconds.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/fixtures.h"

namespace tarnwick::platform {
namespace {

// Returns -1 after closing the socket when nothing accepts the connection.
int connect_to(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, std::string_view text) {
    // ASSERT in a void helper leaves only the helper; the caller carries on.
    ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

// Reads a peer until it is no longer waiting, as the main loop's watch does when it is readable.
PendingLaunch::Progress read_until_settled(PendingLaunch& peer) {
    // If the peer never settles within about five seconds, this returns waiting, which the
    // callers' checks then reject.
    for (int i = 0; i < 500; ++i) {
        auto progress = peer.read_available();
        if (progress != PendingLaunch::Progress::waiting) return progress;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return PendingLaunch::Progress::waiting;
}

std::unique_ptr<PendingLaunch> accept_within(SingleInstanceGuard& guard) {
    for (int i = 0; i < 500; ++i) {
        if (auto peer = guard.accept_peer()) return peer;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Two launches at one socket path: the later one hands its launch to the first.
void hand_over_between_two_launches(const std::filesystem::path& path) {
    auto first = SingleInstanceGuard::acquire(path, {{"tarnwick"}, "/"});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->accept_peer(), nullptr);  // nobody waiting

    std::optional<Launch> received;
    // The later acquire blocks until its launch is taken, so the running side must accept on
    // another thread or the test would hang.
    std::thread running([&] {
        // The later process waits for the running one to take its launch.
        auto peer = accept_within(**first);
        if (peer && read_until_settled(*peer) == PendingLaunch::Progress::complete)
            received = peer->launch();
    });
    auto second = SingleInstanceGuard::acquire(
        path, {{"/usr/bin/tarnwick", "--minimized", "ä ü"}, "/home/x y"});
    running.join();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(*second) << "the later launch must not become a running instance";
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->args,
              (std::vector<std::string>{"/usr/bin/tarnwick", "--minimized", "ä ü"}));
    EXPECT_EQ(received->cwd, "/home/x y");
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderOver) {
    test::TempDir dir;
    // A runtime folder of any length holds the socket, beyond what a socket address holds too.
    auto deep = dir / std::string(120, 'r') / std::string(60, 'u');
    std::filesystem::create_directories(deep);
    for (const auto& path : {dir / "app.instance", deep / "app.instance"}) {
        SCOPED_TRACE(path.string());
        hand_over_between_two_launches(path);
        // The socket file is gone once both guards end with the helper.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(SingleInstance, AStaleSocketFromAnEndedProcessIsTakenOver) {
    test::TempDir dir;
    auto path = dir / "app.instance";
    {
        // A socket file that nobody listens on any more.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // bind creates the socket file, and closing without unlinking leaves a file nobody listens
        // on.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    auto guard = SingleInstanceGuard::acquire(path, {{"tarnwick"}, "/"});
    ASSERT_TRUE(guard.has_value()) << guard.error();
    EXPECT_TRUE(*guard);
    // Destroying the running guard removes its socket.
    guard->reset();
    EXPECT_FALSE(std::filesystem::exists(path))
        << "the running instance removes its socket at the end";
}

TEST(SingleInstance, GarbageFromAPeerIsNoLaunch) {
    test::TempDir dir;
    auto path = dir / "app.instance";
    auto guard = SingleInstanceGuard::acquire(path, {{"tarnwick"}, "/"});
    ASSERT_TRUE(guard.has_value() && *guard);
    for (std::string_view garbage :
         {R"({"args": [1, 2], "cwd": "/"})", R"({"args": ["a"]})", "not json", ""}) {
        int fd = connect_to(path);
        ASSERT_GE(fd, 0);
        send_text(fd, garbage);
        ::shutdown(fd, SHUT_WR);
        auto peer = accept_within(**guard);
        ASSERT_TRUE(peer) << garbage;
        EXPECT_EQ(read_until_settled(*peer), PendingLaunch::Progress::dropped) << garbage;
        ::close(fd);
    }
}

// A peer that sends slowly never makes a read wait: each read takes what has arrived.
TEST(SingleInstance, ALaunchArrivingInPiecesIsReadWithoutWaiting) {
    test::TempDir dir;
    auto path = dir / "app.instance";
    auto guard = SingleInstanceGuard::acquire(path, {{"tarnwick"}, "/"});
    ASSERT_TRUE(guard.has_value() && *guard);
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    auto peer = accept_within(**guard);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->read_available(), PendingLaunch::Progress::waiting) << "nothing sent yet";
    send_text(fd, R"({"args": ["tarnwick", "--mini)");
    EXPECT_EQ(peer->read_available(), PendingLaunch::Progress::waiting);
    send_text(fd, R"(mized"], "cwd": "/srv"})");
    // Even complete JSON stays waiting until the sender shuts down its side. The end of the
    // stream, not a successful parse, completes a launch.
    EXPECT_EQ(peer->read_available(), PendingLaunch::Progress::waiting)
        << "complete only once the peer has finished sending";
    ::shutdown(fd, SHUT_WR);
    ASSERT_EQ(read_until_settled(*peer), PendingLaunch::Progress::complete);
    EXPECT_EQ(peer->launch().args, (std::vector<std::string>{"tarnwick", "--minimized"}));
    EXPECT_EQ(peer->launch().cwd, "/srv");
    char ack = 0;
    // One byte comes back once the launch is taken; this is what the later acquire waits for.
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 1) << "the peer is told its launch was taken";
    ::close(fd);
}

}  // namespace
}  // namespace tarnwick::platform
