/*
 * Checks how the switch that turns off client commands while loading a dump is chosen.
 * switch_in_help reads it from a client's --help text, and switch_arguments turns it into
 * command-line arguments. mysql_client_switch runs the mysql found on PATH with --no-defaults
 * --help and remembers the answer, asking again only when the client at that path is replaced. The
 * tests set a real installed client, captured help texts and small scripts on PATH against these
 * three.
 */
#include "services/database/client_switch.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/process.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::services {
namespace {

// Lines of the option list of "mysql --help" from MySQL 8.4.6, which has the switch.
const std::string MYSQL_HELP =
    R"(mysql  Ver 8.4.6 for Linux on x86_64 (MySQL Community Server - GPL)
Usage: mysql [OPTIONS] [database]
  -?, --help          Display this help and exit.
  --binary-mode       By default, ASCII '\0' is disallowed and '\r\n' is
                      translated to '\n'. This switch turns off both features,
                      and also turns off parsing of all client commands except
                      \C and DELIMITER, in non-interactive mode (for input
                      piped to mysql or loaded using the 'source' command).
  --commands          Enable or disable processing of local mysql commands.
                      (Defaults to on; use --skip-commands to disable.)
  -G, --named-commands
                      Enable named commands. Named commands mean this program's
commands                          TRUE
named-commands                    FALSE
)";

// The same from an older client: the words, but not the option.
const std::string OLD_MYSQL_HELP = R"(mysql  Ver 8.0.36 for Linux on x86_64
  --binary-mode       By default, ASCII '\0' is disallowed and '\r\n' is
                      and also turns off parsing of all client commands except
  -G, --named-commands
                      Enable named commands. Named commands mean this program's
                      internal commands; see mysql> help . When enabled, the
named-commands                    FALSE
  --sandbox-mode      (not an option of any client; a longer name is not it)
)";

TEST(ClientSwitch, IsReadFromTheOptionListOfTheClientsHelp) {
    // This machine's MariaDB client, asked the way the load asks it.
    auto real = platform::run_tool("mysql", {"--no-defaults", "--help"});
    // A real client must be installed where the tests run. Its own help is the case that offers
    // --sandbox.
    ASSERT_TRUE(real.has_value()) << real.error();
    struct Case {
        std::string name;
        std::string help;
        ClientSwitch expected;
        std::vector<std::string> args;
    };
    // The newer help lists --commands and gives commands_off. The older one only mentions the
    // words, and --sandbox-mode must not be taken for --sandbox, so it has none. CR LF line ends
    // still match.
    const std::vector<Case> cases{
        {"MariaDB 10.11", real->stdout_bytes, ClientSwitch::sandbox, {"--sandbox"}},
        {"MySQL 8.4.6", MYSQL_HELP, ClientSwitch::commands_off, {"--commands=OFF"}},
        {"MySQL 8.0.36", OLD_MYSQL_HELP, ClientSwitch::none, {}},
        {"nothing", "", ClientSwitch::none, {}},
        {"CR LF lines", "  --sandbox\r\n", ClientSwitch::sandbox, {"--sandbox"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(switch_in_help(c.help), c.expected) << c.name;
        // Each switch maps to the exact arguments added to the client's command line, and none
        // adds nothing.
        EXPECT_EQ(switch_arguments(switch_in_help(c.help)), c.args) << c.name;
    }
}

TEST(ClientSwitch, IsLearntOncePerClientPathWithoutOptionFiles) {
    test::TempDir dir;
    // Two clients that log how they are asked, and answer only when no option file is read.
    for (const char* name : {"a", "b"}) {
        std::filesystem::create_directories(dir / name);
        // Each script appends its arguments to its own asked file. It exits 3 unless the first
        // argument is --no-defaults, so any answer proves that option files were skipped.
        test::write_script(dir / name / "mysql",
                           std::string("echo \"$*\" >> '") + (dir / name).string() +
                               "/asked'\n"
                               "[ \"$1\" = --no-defaults ] || exit 3\n" +
                               (std::string(name) == "a" ? "echo '  --commands   Enable'\n"
                                                         : "echo '  --sandbox    Disallow'\n"));
    }
    const std::string path = std::getenv("PATH");

    {
        test::ScopedEnv on_path("PATH", (dir / "a").string() + ":" + path);
        std::vector<std::thread> threads;
        std::vector<ClientSwitch> answers(8);
        // Eight threads ask at once. Every one must get the same answer, while the asked file
        // below shows the client ran only once.
        for (auto& answer : answers)
            threads.emplace_back([&answer] { answer = mysql_client_switch(); });
        for (auto& thread : threads) thread.join();
        for (auto answer : answers) EXPECT_EQ(answer, ClientSwitch::commands_off);
        EXPECT_EQ(mysql_client_switch(), ClientSwitch::commands_off);
    }
    {
        test::ScopedEnv on_path("PATH", (dir / "b").string() + ":" + path);
        EXPECT_EQ(mysql_client_switch(), ClientSwitch::sandbox);
    }
    // There is one line each, so the concurrent calls and the repeat call were all served from a
    // single run of each client.
    EXPECT_EQ(test::read_file(dir / "a" / "asked"), "--no-defaults --help\n");
    EXPECT_EQ(test::read_file(dir / "b" / "asked"), "--no-defaults --help\n");

    // A client replaced under the same path is asked again.
    test::write_script(dir / "a" / "mysql", "echo 'Usage: mysql [OPTIONS]'\n");
    // The same path now holds a new script, and the answer changes to none. A cached answer is
    // therefore not reused for a replaced client.
    test::ScopedEnv on_path("PATH", (dir / "a").string() + ":" + path);
    EXPECT_EQ(mysql_client_switch(), ClientSwitch::none);
}

TEST(ClientSwitch, AClientThatIsNotThereHasNone) {
    test::TempDir dir;
    // PATH holds only a folder that does not exist, so no client is found and no switch is used.
    test::ScopedEnv on_path("PATH", (dir / "nothing").string());
    EXPECT_EQ(mysql_client_switch(), ClientSwitch::none);
}

}  // namespace
}  // namespace tarnwick::services
