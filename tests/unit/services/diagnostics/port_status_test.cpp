/*
 * Checks how the owner of a local port is found on Windows. find_listening_pid takes the pid of
 * the first listening line for the port in netstat -ano output, and read_tasklist_name takes the
 * image name from tasklist's CSV. query_port_status runs cmd /C netstat -ano, runs tasklist only
 * when a pid was found, and reports port, in-use flag, name and pid as JSON. The later tests
 * replace both programs with scripts on PATH that print captured outputs and log their arguments.
 */
#include "services/diagnostics/port_status.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// These are captured outputs of the real programs, kept with the sources.
const fs::path FIXTURES = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "fixtures" / "windows";

// Windows' programs, played by scripts that print a captured answer and note their arguments.
class WindowsPrograms {
  public:
    // Each script appends every argument followed by | to its own .args file, then prints the
    // fixture. PATH has the scripts' folder in front for as long as the object lives.
    WindowsPrograms(const std::string& netstat_fixture, const std::string& tasklist_fixture)
        : path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")) {
        test::write_script(dir_ / "cmd", "printf '%s|' \"$@\" >> '" + (dir_ / "cmd.args").string() +
                                             "'\ncat '" + (FIXTURES / netstat_fixture).string() +
                                             "'\n");
        test::write_script(dir_ / "tasklist", "printf '%s|' \"$@\" >> '" +
                                                  (dir_ / "tasklist.args").string() + "'\ncat '" +
                                                  (FIXTURES / tasklist_fixture).string() + "'\n");
    }
    // This returns the logged arguments of a program, for example "/C|netstat -ano|" for cmd.
    [[nodiscard]] std::string args_of(const std::string& program) const {
        return test::read_file(dir_ / (program + ".args"));
    }

  private:
    // dir_ is declared before path_, so the folder exists when path_'s initializer reads it.
    // Because members are destroyed in reverse order, PATH is restored before the folder is
    // removed.
    test::TempDir dir_;
    test::ScopedEnv path_;
};

TEST(PortStatus, TheFirstListeningLineOfTheTableGivesTheOwner) {
    struct Case {
        std::uint16_t port;
        std::optional<std::uint32_t> pid;
    };
    // A port matches only when the local address ends in a colon and exactly that number, so 80
    // does not match 8080 and 330 does not match 3306. A pid must fit in 32 bits.
    const std::vector<Case> cases{
        {3306, 4120},           // IPv4 and IPv6 listeners with different pids: the first printed
        {33060, 4120},          //
        {135, 1044},            //
        {8080, 2216},           // "+2216" reads as a number
        {80, std::nullopt},     // only UDP, and 8080 does not end in ":80"
        {52144, std::nullopt},  // established connections only
        {443, std::nullopt},    // a pid above 4294967295 does not read
        {330, std::nullopt},    // 3306 does not end in ":330"
        {0, std::nullopt},
    };
    std::string table = test::read_file(FIXTURES / "netstat-two-pids-for-3306.txt");
    for (const auto& c : cases)
        EXPECT_EQ(services::find_listening_pid(table, c.port), c.pid) << c.port;
    std::string localised = test::read_file(FIXTURES / "netstat-localised-state-words.txt");
    // With the state words in another language no line reads as listening, so both ports count as
    // free.
    EXPECT_EQ(services::find_listening_pid(localised, 3306), std::nullopt);
    EXPECT_EQ(services::find_listening_pid(localised, 80), std::nullopt);
}

TEST(PortStatus, TasklistNamesOnlyFromAQuotedFirstLine) {
    struct Case {
        std::string output;
        std::optional<std::string> name;
    };
    // Only a first line that starts with a quoted field gives a name, even an empty one. A blank
    // first line, unquoted fields or tasklist's no-match text give none, and later lines are
    // ignored.
    const std::vector<Case> cases{
        {test::read_file(FIXTURES / "tasklist-mysqld.csv"), "mysqld.exe"},
        {"\"httpd.exe\"\r\n", "httpd.exe"},
        {"\"\",\"1\"\r\n", ""},
        {"\"nginx.exe\",\"1\"\n\"other.exe\",\"2\"\n", "nginx.exe"},
        {test::read_file(FIXTURES / "tasklist-no-match.txt"), std::nullopt},
        {"", std::nullopt},
        {"\r\n\"mysqld.exe\",\"1\"\r\n", std::nullopt},
        {"mysqld.exe,1\r\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services::read_tasklist_name(c.output), c.name) << c.output;
}

TEST(PortStatus, AsksNetstatThenTasklistForTheOwner) {
    WindowsPrograms programs("netstat-two-pids-for-3306.txt", "tasklist-mysqld.csv");
    // The fields come in the order port, is_in_use, process_name, pid, and ordered_json keeps the
    // order in which the conversion writes them.
    EXPECT_EQ(ordered_json(services::query_port_status(3306)).dump(),
              R"({"port":3306,"is_in_use":true,"process_name":"mysqld.exe","pid":4120})");
    // netstat reaches cmd as the single argument "netstat -ano", and tasklist is filtered by pid
    // and asked for CSV without a header.
    EXPECT_EQ(programs.args_of("cmd"), "/C|netstat -ano|");
    EXPECT_EQ(programs.args_of("tasklist"), "/FI|PID eq 4120|/NH|/FO|CSV|");
}

TEST(PortStatus, AFreePortAsksNoTasklist) {
    WindowsPrograms programs("netstat-localised-state-words.txt", "tasklist-mysqld.csv");
    EXPECT_EQ(ordered_json(services::query_port_status(3306)).dump(),
              R"({"port":3306,"is_in_use":false,"process_name":null,"pid":null})");
    EXPECT_EQ(programs.args_of("cmd"), "/C|netstat -ano|");
    // No pid was found, so tasklist never ran and nothing was logged for it.
    EXPECT_EQ(programs.args_of("tasklist"), "");
}

TEST(PortStatus, AnOwnerTasklistDoesNotNameIsInUseWithoutAName) {
    WindowsPrograms programs("netstat-two-pids-for-3306.txt", "tasklist-no-match.txt");
    // tasklist named no process, yet the port is in use by pid 2216 with a null name.
    EXPECT_EQ(ordered_json(services::query_port_status(8080)).dump(),
              R"({"port":8080,"is_in_use":true,"process_name":null,"pid":2216})");
}

TEST(PortStatus, ProgramsThatCannotStart) {
    test::TempDir empty;
    {
        test::ScopedEnv path("PATH", empty.path().string());
        // With neither program on PATH, the port reads as free rather than failing.
        EXPECT_EQ(ordered_json(services::query_port_status(3306)).dump(),
                  R"({"port":3306,"is_in_use":false,"process_name":null,"pid":null})");
    }
    // netstat there, tasklist not.
    test::write_script(
        empty / "cmd",
        "/bin/cat '" + (FIXTURES / "netstat-two-pids-for-3306.txt").string() + "'\n");
    // cmd now prints the table but there is no tasklist, so the pid is still reported while the
    // name stays null.
    test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(ordered_json(services::query_port_status(3306)).dump(),
              R"({"port":3306,"is_in_use":true,"process_name":null,"pid":4120})");
}

}  // namespace
}  // namespace tarnwick
