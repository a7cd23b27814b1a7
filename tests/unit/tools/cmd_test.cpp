/*
 * Tests the cmd tool: it accepts exactly `/C "netstat -ano"` and refuses any other argument list
 * without running a shell. Otherwise it prints a netstat-style table of the sockets in the current
 * network namespace. The tests enter their own namespace, open sockets through PortOwner, and
 * parse the output with table_lines. That function checks the fixed header and the CR LF ending of
 * each line.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/fixtures.h"
#include "support/port_owner.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The exact prefix of every table, with CR LF endings and a blank line before and after the title.
constexpr const char* HEADER =
    "\r\nActive Connections\r\n\r\n"
    "  Proto  Local Address          Foreign Address        State           PID\r\n";

// The table's lines after its header, each checked for its CR LF.
std::vector<std::string> table_lines(const std::string& output) {
    // EXPECT rather than ASSERT, so a wrong header is reported and parsing still goes on past the
    // header's length.
    EXPECT_TRUE(output.starts_with(HEADER)) << output;
    std::vector<std::string> lines;
    std::size_t at = std::string(HEADER).size();
    while (at < output.size()) {
        auto end = output.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF: " << output.substr(at);
        // Stops at a line without CR LF; otherwise substr would take the rest of the output and
        // `at` would overflow.
        if (end == std::string::npos) break;
        std::string line = output.substr(at, end - at);
        // A bare LF inside a line means a line ended without its CR.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        lines.push_back(line);
        // Skips the two bytes of CR LF.
        at = end + 2;
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Cmd, RunsOnlyNetstatAndNoShell) {
    test::TempDir dir;
    std::string touch = "touch '" + (dir / "ran").string() + "'";
    // Each case varies the accepted form by one thing: no arguments, /c or /K, one split argument,
    // extra or missing spaces, a different flag, an extra argument, or a command chained with & or
    // ;. The chained cases would create the file `ran` if a shell ran them.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"/C"},
        {"/C", "netstat -ano & " + touch},
        {"/C", "netstat -ano; " + touch},
        {"/C", touch},
        {"/C", "netstat", "-ano"},
        {"/c", "netstat -ano"},
        {"/K", "netstat -ano"},
        {"/C", "netstat -an"},
        {"/C", "netstat  -ano"},
        {"/C", "netstat -ano "},
        {"/C", "netstat -ano", touch},
    };
    for (const auto& args : cases) {
        auto output = test::run_stand_in("cmd", args);
        EXPECT_EQ(output.exit_code, 1u) << testing::PrintToString(args);
        EXPECT_EQ(output.stdout_bytes, "") << testing::PrintToString(args);
        EXPECT_EQ(output.stderr_bytes,
                  "The only command this program runs: cmd /C \"netstat -ano\"\r\n");
    }
    // The file's absence shows that no argument reached a shell.
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(Cmd, PrintsNetstatsTableOfTheNamespacesSockets) {
    test::enter_own_network();
    test::TempDir dir;
    test::PortOwner server(dir.path(), "mysqld",
                           {"tcp4:0.0.0.0:3306", "tcp6:[::]:3306", "tcp6:[::1]:8080",
                            "udp4:127.0.0.1:53", "udp6:[::]:5353", "established:4444"});
    std::string pid = std::to_string(server.pid());
    auto output = test::run_stand_in("cmd", {"/C", "netstat -ano"});
    EXPECT_EQ(output.exit_code, 0u);
    auto lines = table_lines(output.stdout_bytes);
    for (const std::string& line : {
             "  TCP    0.0.0.0:3306           0.0.0.0:0              LISTENING       " + pid,
             "  TCP    [::]:3306              [::]:0                 LISTENING       " + pid,
             "  TCP    [::1]:8080             [::]:0                 LISTENING       " + pid,
             "  UDP    127.0.0.1:53           *:*                                    " + pid,
             "  UDP    [::]:5353              *:*                                    " + pid,
         }) {
        EXPECT_TRUE(has_line(lines, line)) << line << "\nin\n" << output.stdout_bytes;
    }
    // Both ends of the connection whose listener was closed.
    auto established = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("  TCP    127.0.0.1:") &&
               line.ends_with("ESTABLISHED     " + pid) && line.find(":4444 ") != std::string::npos;
    });
    EXPECT_EQ(established, 2) << output.stdout_bytes;
    // Seven lines: the five listed above plus the two ends of the established connection.
    EXPECT_EQ(lines.size(), 7u) << output.stdout_bytes;
}

TEST(Cmd, TheOwnerIsTheLowestPidHoldingTheSocketAndNoneForAnotherUser) {
    test::enter_own_network();
    // This process holds a listening socket and hands it down to the listener it starts.
    int shared = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3307);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(shared, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(shared, 1), 0);
    test::TempDir dir;
    test::PortOwner child(dir.path(), "mysqld", {"tcp4:127.0.0.1:3308"});
    // The test process must have the lower PID, or it would not be the expected owner of the
    // shared socket.
    ASSERT_LT(::getpid(), child.pid());
    std::string lowest = "  TCP    127.0.0.1:3307         0.0.0.0:0              LISTENING       ";
    std::string own = "  TCP    127.0.0.1:3308         0.0.0.0:0              LISTENING       ";

    auto lines = table_lines(test::run_stand_in("cmd", {"/C", "netstat -ano"}).stdout_bytes);
    EXPECT_TRUE(has_line(lines, lowest + std::to_string(::getpid())));
    EXPECT_TRUE(has_line(lines, own + std::to_string(child.pid())));
    ::close(shared);
    lines = table_lines(test::run_stand_in("cmd", {"/C", "netstat -ano"}).stdout_bytes);
    EXPECT_TRUE(has_line(lines, lowest + std::to_string(child.pid())));

    // run_as_nobody takes a full argv, so the tool is found through TARNWICK_TOOL_DIR.
    std::string cmd = (fs::path(std::getenv("TARNWICK_TOOL_DIR")) / "cmd").string();
    auto as_nobody = table_lines(test::run_as_nobody({cmd, "/C", "netstat -ano"}));
    // A socket owned by another user is listed with PID 0.
    EXPECT_TRUE(has_line(as_nobody, own + "0"));
}

}  // namespace
}  // namespace tarnwick
