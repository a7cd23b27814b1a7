// Port owners and service detection over real sockets: listeners named like the servers they
// play, each test in a network namespace of its own, found through the Windows stand-ins.
#include <gtest/gtest.h>

#include "services/diagnostics/port_status.h"
#include "support/fixtures.h"
#include "support/port_owner.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The tool folder comes first, so a program in it is found before any program of the same name
// further along PATH.
std::string tools_first_on_path() {
    return std::string(std::getenv("TARNWICK_TOOL_DIR")) + ":" + std::getenv("PATH");
}

// Serialised through ordered_json, so the comparison covers the whole answer as text, keys in the
// order the conversion writes them.
std::string status_of(std::uint16_t port) {
    return ordered_json(services::query_port_status(port)).dump();
}

// The expected text keeps the key order port, is_in_use, process_name, pid. ordered_json keeps
// insertion order, so a different order in the answer fails the comparison.
std::string in_use(std::uint16_t port, const std::string& name, pid_t pid) {
    return ordered_json{{"port", port}, {"is_in_use", true}, {"process_name", name}, {"pid", pid}}
        .dump();
}

// A free port carries null for both the name and the pid, not an empty name or 0.
std::string free_port(std::uint16_t port) {
    return ordered_json{
        {"port", port}, {"is_in_use", false}, {"process_name", nullptr}, {"pid", nullptr}}
        .dump();
}

// Only a TCP listener whose own port is the one asked about makes it busy. Port 33060 shares its
// leading digits with 3306 but does not touch 3306, and neither do UDP sockets or an established
// connection on 3306.
TEST(PortOwners, OnlyAListeningTcpSocketEndingInThePortCounts) {
    // In a network namespace of its own, the ports probed below hold only the listeners this test
    // makes.
    test::enter_own_network();
    test::ScopedEnv path("PATH", tools_first_on_path());
    test::TempDir dir;
    {
        // The inner block ends these owners before the IPv6-only owner binds 3306 again.
        test::PortOwner mysqld(
            dir.path(), "mysqld",
            {"tcp4:0.0.0.0:33060", "udp4:0.0.0.0:3306", "udp6:[::]:3306", "established:3306"});
        test::PortOwner nginx(dir.path(), "nginx", {"tcp4:0.0.0.0:8080"});
        // 3306 stays free although udp4, udp6 and an established socket all use that number.
        EXPECT_EQ(status_of(3306), free_port(3306));
        EXPECT_EQ(status_of(33060), in_use(33060, "mysqld", mysqld.pid()));
        EXPECT_EQ(status_of(80), free_port(80));
        EXPECT_EQ(status_of(8080), in_use(8080, "nginx", nginx.pid()));
    }
    // A listener on the IPv6 wildcard alone still makes 3306 busy.
    test::PortOwner ipv6_only(dir.path(), "mysqld", {"tcp6:[::]:3306"});
    EXPECT_EQ(status_of(3306), in_use(3306, "mysqld", ipv6_only.pid()));
}

// A process name and the socket specs passed to PortOwner, each written as kind:address:port.
struct Owner {
    std::string name;
    std::vector<std::string> sockets;
};

// One detection scenario. answer is the JSON array expected under "ok".
struct DetectionCase {
    const char* what;
    std::vector<Owner> owners;
    std::vector<std::string> units;  // service unit names in the unit folder
    std::string answer;
};

// As the cases show, a listener gives a Running entry, and nginx and httpd are both typed apache.
// An installed unit adds a Detected entry on the standard port only when no listener already holds
// it: MySQL80 adds one beside 3307 but not beside 3306. Unit names are matched with their case, so
// MariaDB and apache2 give nothing.
TEST(PortOwners, DetectServicesFromListenersAndTheServiceList) {
    test::enter_own_network();
    const std::vector<DetectionCase> cases{
        {"listening on 3306 with the service MySQL80 installed",
         {{"mysqld", {"tcp4:0.0.0.0:3306"}}},
         {"MySQL80"},
         R"j([{"name":"mysqld (3306)","status":"Running","port":3306,"service_type":"mysql"}])j"},
        {"listening only on 3307 with MySQL80 installed",
         {{"mysqld", {"tcp4:0.0.0.0:3307"}}},
         {"MySQL80"},
         R"j([{"name":"mysqld (3307)","status":"Running","port":3307,"service_type":"mysql"},)j"
         R"j({"name":"MySQL/MariaDB Service","status":"Detected","port":3306,"service_type":"mysql"}])j"},
        {"nginx on 80 and httpd on 8080",
         {{"nginx", {"tcp4:0.0.0.0:80"}}, {"httpd", {"tcp6:[::]:8080"}}},
         {},
         R"j([{"name":"nginx (80)","status":"Running","port":80,"service_type":"apache"},)j"
         R"j({"name":"httpd (8080)","status":"Running","port":8080,"service_type":"apache"}])j"},
        {"owners of other names on the probed ports make no entry",
         {{"postgres", {"tcp4:0.0.0.0:3308"}}, {"node", {"tcp4:0.0.0.0:443"}}},
         {},
         "[]"},
        {"the service mariadb, the web services",
         {{"mariadbd", {"tcp4:127.0.0.1:3308"}}},
         {"mariadb", "laragonapache"},
         R"j([{"name":"mariadbd (3308)","status":"Running","port":3308,"service_type":"mysql"},)j"
         R"j({"name":"MySQL/MariaDB Service","status":"Detected","port":3306,"service_type":"mysql"},)j"
         R"j({"name":"Apache Service","status":"Detected","port":80,"service_type":"apache"}])j"},
        {"MariaDB and apache2 match no service name in its case", {}, {"MariaDB", "apache2"}, "[]"},
        {"laragonmysql and Apache2.4",
         {},
         {"laragonmysql", "Apache2.4"},
         R"j([{"name":"MySQL/MariaDB Service","status":"Detected","port":3306,"service_type":"mysql"},)j"
         R"j({"name":"Apache Service","status":"Detected","port":80,"service_type":"apache"}])j"},
        {"a web server on 80 and the Apache service",
         {{"httpd", {"tcp4:0.0.0.0:80"}}},
         {"Apache"},
         R"j([{"name":"httpd (80)","status":"Running","port":80,"service_type":"apache"}])j"},
        {"nothing", {}, {}, "[]"},
    };
    // Each pass makes its own folder, units and owners, and drops all of them at the end of the
    // pass, so no case sees another's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directory(dir / "units");
        // Each unit becomes a <name>.service file in the folder that SYSTEMD_UNIT_PATH names,
        // which is where the service list is read from.
        for (const auto& unit : c.units)
            test::write_file(dir / "units" / (unit + ".service"),
                             "[Unit]\nDescription=" + unit + "\n");
        test::ScopedEnv units("SYSTEMD_UNIT_PATH", (dir / "units").string());
        // Held by pointer, so each PortOwner stays where it was built while the vector grows.
        std::vector<std::unique_ptr<test::PortOwner>> owners;
        for (const auto& owner : c.owners)
            owners.push_back(
                std::make_unique<test::PortOwner>(dir.path(), owner.name, owner.sockets));
        // The answer's entries are compared in order: listeners first, then Detected entries,
        // mysql before apache.
        EXPECT_EQ(test::testhost_invoke("detect_services", "{}").dump(),
                  R"j({"ok":)j" + c.answer + "}");
    }
}

// Another user sees no owner's pid (the table gives 0) and tasklist names no process 0: a busy
// database port is named by its group, a busy web port yields nothing.
TEST(PortOwners, AnOwnerAnotherUserCannotSee) {
    test::enter_own_network();
    test::TempDir dir;
    test::PortOwner mysqld(dir.path(), "mysqld", {"tcp4:0.0.0.0:3306"});
    test::PortOwner httpd(dir.path(), "httpd", {"tcp4:0.0.0.0:80"});
    // With no unit folder, only the listeners can produce entries.
    test::ScopedEnv units("SYSTEMD_UNIT_PATH", "/nonexistent");
    std::string host = std::getenv("TARNWICK_TESTHOST");
    // Run as another user, the output is the whole printed line, so it ends in a newline, unlike
    // testhost_invoke's parsed answer.
    EXPECT_EQ(
        test::run_as_nobody({host, "invoke", "detect_services", "{}"}),
        R"j({"ok":[{"name":"MySQL/MariaDB (3306)","status":"Running","port":3306,"service_type":"mysql"}]})j"
        "\n");
    // The port still counts as in use, although neither the name nor a real pid comes through.
    EXPECT_EQ(test::run_as_nobody({host, "invoke", "check_port_status", R"j({"port":3306})j"}),
              R"j({"ok":{"port":3306,"is_in_use":true,"process_name":null,"pid":0}})j"
              "\n");
}

// Uses the shared server that scripts/test starts. Its pid file is named in the environment, and
// its process is expected to be named mariadbd.
TEST(PortOwners, CheckPortStatusNamesTheTestServer) {
    const auto* server = test::test_server();
    ASSERT_NE(server, nullptr) << "no test server: run the tests through scripts/test";
    const char* pid_file = std::getenv("TARNWICK_TEST_MYSQL_PID_FILE");
    ASSERT_NE(pid_file, nullptr);
    // stol stops at the first non-digit, so a trailing newline in the pid file does no harm.
    auto pid = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
    std::string args = ordered_json{{"port", server->port}}.dump();
    std::string expected = "{\"ok\":" + in_use(server->port, "mariadbd", pid) + "}";
    EXPECT_EQ(test::testhost_invoke("check_port_status", args).dump(), expected);
}

// A whole MariaDB server on its standard port, in a namespace of this test alone.
TEST(PortOwners, DetectServicesFindsARealServerOnItsPort) {
    test::enter_own_network();
    test::TempDir dir;
    fs::create_directory(dir / "units");
    fs::path scripts = fs::path(TARNWICK_SOURCE_DIR) / "scripts";
    // The scripts folder goes first on PATH, so run_tool finds test-mariadb by name.
    test::ScopedEnv path("PATH", scripts.string() + ":" + std::getenv("PATH"));
    // Declared before the start, so its destructor stops the server even when an ASSERT below
    // returns early.
    struct Stop {
        fs::path dir;
        ~Stop() { (void)platform::run_tool("test-mariadb", {"stop", dir.string()}); }
    } stop{dir / "server"};
    // The third argument puts the server on 3306, the standard port that detection probes.
    auto started = platform::run_tool("test-mariadb", {"start", (dir / "server").string(), "3306"});
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_EQ(started->exit_code, 0u) << started->stderr_bytes;
    // The units folder is empty, so the one expected entry can come only from the live listener.
    test::ScopedEnv units("SYSTEMD_UNIT_PATH", (dir / "units").string());
    EXPECT_EQ(
        test::testhost_invoke("detect_services", "{}").dump(),
        R"j({"ok":[{"name":"mariadbd (3306)","status":"Running","port":3306,"service_type":"mysql"}]})j");
}

}  // namespace
}  // namespace tarnwick
