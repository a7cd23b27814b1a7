#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include "support/fixtures.h"

namespace tarnwick::platform {
namespace {

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderOver) {
    test::TempDir dir;
    auto path = dir / "app.instance";
    auto first = SingleInstanceGuard::acquire(path, {{"tarnwick"}, "/"});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_FALSE((*first)->accept_launch().has_value());  // nobody waiting

    std::optional<Launch> received;
    std::thread running([&] {
        // The later process waits for the running one to take its launch.
        for (int i = 0; i < 500 && !received; ++i) {
            received = (*first)->accept_launch();
            if (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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

TEST(SingleInstance, AStaleSocketFromAnEndedProcessIsTakenOver) {
    test::TempDir dir;
    auto path = dir / "app.instance";
    {
        // A socket file that nobody listens on any more.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    auto guard = SingleInstanceGuard::acquire(path, {{"tarnwick"}, "/"});
    ASSERT_TRUE(guard.has_value()) << guard.error();
    EXPECT_TRUE(*guard);
    guard->reset();
    EXPECT_FALSE(std::filesystem::exists(path))
        << "the running instance removes its socket at the end";
}

TEST(SingleInstance, GarbageFromAPeerIsNoLaunch) {
    test::TempDir dir;
    auto path = dir / "app.instance";
    auto guard = SingleInstanceGuard::acquire(path, {{"tarnwick"}, "/"});
    ASSERT_TRUE(guard.has_value() && *guard);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const char garbage[] = "{\"args\": [1, 2], \"cwd\": \"/\"}";
    ASSERT_GT(::send(fd, garbage, sizeof(garbage) - 1, 0), 0);
    ::shutdown(fd, SHUT_WR);
    std::optional<Launch> launch;
    for (int i = 0; i < 100; ++i) {
        launch = (*guard)->accept_launch();
        if (launch) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(launch.has_value());
    ::close(fd);
}

}  // namespace
}  // namespace tarnwick::platform
