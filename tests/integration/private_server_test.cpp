#include "services/database/private_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "integration/private_servers.h"
#include "support/confinement_switch.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "text/ascii.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A missing server program throws, and gtest reports that as a failure of the calling test.
services::ServerPrograms real_programs() {
    const char* path = std::getenv("PATH");
    auto programs = services::find_server_programs(path ? path : "");
    if (!programs) throw std::runtime_error("no server program on PATH");
    return *programs;
}

// A field of /proc/PID/status, as the kernel writes it.
std::string status_field(std::int64_t pid, const std::string& name) {
    std::istringstream status(test::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // The colon is part of the match, so a longer field name that begins with the same letters
        // is not taken.
        if (line.starts_with(name + ":"))
            return std::string(text::trim(line.substr(name.size() + 1)));
    }
    // An empty string when no line carries the field.
    return "";
}

// The state letter follows the ") " that closes the command name. A zombie (Z) counts as ended,
// and text without ") " counts as no process.
bool process_running(std::int64_t pid) {
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto state = stat.find(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

TEST(PrivateServer, AnswersOnItsSocketAloneAndLeavesNothingOnceStoppedOrDropped) {
    test::PrivateTempFolder temp;
    auto programs = real_programs();
    EXPECT_EQ(programs.server.filename(), "mariadbd");
    EXPECT_FALSE(programs.installer.empty());

    // Stopped, and merely dropped on the way out of a scope.
    for (bool stop : {true, false}) {
        std::int64_t pid = 0;
        fs::path folder;
        {
            auto server = services::start_private_server(programs);
            ASSERT_TRUE(server.has_value()) << server.error();
            folder = server->folder();
            EXPECT_EQ(folder.parent_path(), temp.path());
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            // Only the owner may read, write or enter the folder.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            ASSERT_TRUE(server->pid().has_value());
            pid = *server->pid();
            EXPECT_TRUE(process_running(pid));

            auto connection = server->connection();
            // The client connects through the socket inside the server's own folder.
            EXPECT_EQ(connection.socket, (folder / "mysqld.sock").string());
            auto answer = services::run_mysql_tool(
                "mysql", connection,
                {"-N", "-e",
                 "SELECT @@skip_networking, @@port, @@log_bin, @@event_scheduler, "
                 "@@have_symlink"});
            ASSERT_TRUE(answer.has_value()) << answer.error();
            // -N drops the headings, and columns are tab-separated. The row reads: networking
            // skipped, port 0, binary log off, event scheduler OFF, symlinks DISABLED.
            EXPECT_EQ(*answer, "1\t0\t0\tOFF\tDISABLED\n");
            // The kernel holds it, and it can never gain privileges again.
            EXPECT_NE(server->confinement(), nullptr) << server->unconfined_reason();
            // The kernel reports NoNewPrivs as 1 for the server process.
            EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
            if (stop) server->stop();
        }
        // Checked after the scope ends, so both ways of ending must remove the process and the
        // folder.
        EXPECT_FALSE(process_running(pid)) << (stop ? "stopped" : "dropped");
        EXPECT_FALSE(fs::exists(folder)) << (stop ? "stopped" : "dropped");
        EXPECT_EQ(test::private_server_leftovers(temp.path()), std::vector<std::string>{});
    }
}

// A temporary folder of 137 characters leaves no room for the socket's name in it (107 at most):
// the socket is named through a short link, made in the folder all the same, and both go.
TEST(PrivateServer, ALongTemporaryFolderStillGivesTheSocketAShortName) {
    test::PrivateTempFolder temp;
    fs::path runtime = temp.path() / "r";
    // Pads with x so the whole path is exactly 137 characters. For example, a 20-character temp
    // path plus "/r" is 22, and 115 x are added. The temp path must be shorter than 137.
    runtime += std::string(137 - runtime.string().size(), 'x');
    ASSERT_EQ(runtime.string().size(), 137u);
    fs::create_directory(runtime);
    // replace leaves owner access alone, with no group or other bits.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    test::ScopedEnv long_runtime("XDG_RUNTIME_DIR", runtime.string());

    auto server = services::start_private_server(real_programs());
    ASSERT_TRUE(server.has_value()) << server.error();
    fs::path folder = server->folder();
    // The server folder is made under XDG_RUNTIME_DIR, not the temp folder.
    EXPECT_EQ(folder.parent_path(), runtime);
    auto connection = server->connection();
    EXPECT_LE(connection.socket.size(), 107u) << connection.socket;
    fs::path link = fs::path(connection.socket).parent_path();
    // The socket path runs through a link in /tmp, which points back at the server folder.
    EXPECT_TRUE(link.string().starts_with("/tmp/tarnwick-sock-")) << link;
    EXPECT_EQ(fs::read_symlink(link), folder);
    // symlink_status shows that a real socket, not a link, sits inside the long folder itself.
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(folder / "mysqld.sock")));
    EXPECT_NE(server->confinement(), nullptr) << server->unconfined_reason();
    auto answer = services::run_mysql_tool("mysql", connection, {"-N", "-e", "SELECT 1"});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "1\n");
    // ask answers with the value alone, without headings or a trailing newline.
    EXPECT_EQ(server->ask("SELECT 41 + 1;"), "42");

    server->stop();
    // symlink_status also sees a dangling link, so this proves the link itself is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(test::private_server_leftovers(runtime), std::vector<std::string>{});
}

// Each case shuts new logins out. The test checks that the session opened at start and the stop
// still work.
TEST(PrivateServer, ItsOwnSessionAndItsStopHoldWhateverBecomesOfItsAccounts) {
    test::PrivateTempFolder temp;
    auto programs = real_programs();
    // A root that a password nobody knows now guards.
    const std::string guarded =
        R"({"access":18446744073709551615,"plugin":"mysql_native_password",)"
        R"("authentication_string":"*2470C0C06DEE42FD1618BB99005ADCA2EC9D1E19"})";
    struct Case {
        std::string name;
        std::string sql;
    };
    // The second case copies global_priv's layout, keeps a single root row, swaps the copy in and
    // flushes, so the new table takes effect at once.
    const std::vector<Case> cases{
        {"root dropped", "DROP USER 'root'@'localhost';"},
        {"accounts of its own",
         "CREATE TABLE mysql.theirs LIKE mysql.global_priv;"
         "INSERT INTO mysql.theirs VALUES ('localhost', 'root', '" +
             guarded +
             "');"
             "DROP TABLE mysql.global_priv; RENAME TABLE mysql.theirs TO mysql.global_priv;"
             "FLUSH PRIVILEGES;"},
    };
    for (const auto& c : cases) {
        auto server = services::start_private_server(programs);
        ASSERT_TRUE(server.has_value()) << server.error();
        auto pid = *server->pid();
        auto folder = server->folder();
        auto connection = server->connection();
        auto changed = services::run_mysql_tool("mysql", connection, {"-e", c.sql});
        ASSERT_TRUE(changed.has_value()) << c.name << ": " << changed.error();
        // A fresh client connection is now refused.
        auto shut_out = services::run_mysql_tool("mysql", connection, {"-e", "SELECT 1"});
        EXPECT_FALSE(shut_out.has_value()) << c.name;
        // The session opened at the start still answers.
        EXPECT_EQ(server->ask("SELECT 41 + 1;"), "42") << c.name;
        // After dropping root@localhost, three root rows remain. The swapped-in table holds only
        // the single inserted row.
        EXPECT_EQ(server->ask("SELECT COUNT(*) FROM mysql.global_priv WHERE User = 'root';"),
                  c.name == "root dropped" ? "3" : "1")
            << c.name;
        // Stopping works without any new login, shown by the process and folder being gone.
        server->stop();
        EXPECT_FALSE(process_running(pid)) << c.name;
        EXPECT_FALSE(fs::exists(folder)) << c.name;
        EXPECT_EQ(test::private_server_leftovers(temp.path()), std::vector<std::string>{})
            << c.name;
    }
}

TEST(PrivateServer, AServerThatCannotBeMadeIsAClearFailureAndLeavesNothing) {
    test::PrivateTempFolder temp;
    // The stand-ins note their pids in a file of the test's, where no confined child may write.
    test::ConfinementOff unconfined;
    test::TempDir dir;
    fs::create_directories(dir / "mariadb" / "sbin");
    fs::create_directories(dir / "mysql" / "bin");
    fs::create_directories(dir / "bin");
    // Stand-ins that answer as a broken installation would.
    test::write_script(dir / "bin" / "install-fails",
                       "echo 'Installing ...'\necho 'ERROR: no space' >&2\nexit 1\n");
    // What hangs says who it is, so the test can see it was ended.
    std::string hang = "echo $$ >> '" + (dir / "hung.pids").string() + "'; exec /bin/sleep 600\n";
    test::write_script(dir / "bin" / "install-hangs", hang);
    test::write_script(dir / "bin" / "install-works", "exit 0\n");
    // --version answers as MariaDB. With FAKE_HANG set, it records its pid and sleeps; otherwise
    // it writes an error line and exits 1.
    test::write_script(dir / "mariadb" / "sbin" / "mariadbd",
                       "case \"$*\" in *--version*) echo 'mariadbd  Ver 10.11.6-MariaDB'; exit 0;; "
                       "esac\n"
                       "[ -z \"$FAKE_HANG\" ] || { " +
                           hang +
                           "}\n"
                           "echo '2024-01-01  0:00:00 0 [ERROR] Aborting' >&2\nexit 1\n");
    // A MySQL server: one that initialises itself, and fails to start afterwards.
    test::write_script(dir / "mysql" / "bin" / "mysqld",
                       "case \"$*\" in\n"
                       "  *--version*) echo 'mysqld  Ver 8.0.36 for Linux on x86_64 (MySQL "
                       "Community Server - GPL)';;\n"
                       "  *--initialize-insecure*) exit 0;;\n"
                       "  *) echo '[ERROR] [MY-010119] [Server] Aborting' >&2; exit 1;;\n"
                       "esac\n");
    // A mysqld that says it is MariaDB needs an installer.
    test::write_script(dir / "bin" / "mysqld", "echo 'mysqld  Ver 10.4.32-MariaDB for Linux'\n");

    fs::path mariadbd = dir / "mariadb" / "sbin" / "mariadbd";
    fs::path mysqld = dir / "mysql" / "bin" / "mysqld";
    struct Case {
        std::string name;
        services::ServerPrograms programs;
        bool hang;
        std::string error;
    };
    // Each timeout is 1000 ms, which the error texts give as 1 seconds. An ended program's error
    // carries its path, its exit code and its error output.
    const std::vector<Case> cases{
        {"installer fails",
         {mariadbd, dir / "bin" / "install-fails"},
         false,
         "The private server could not be initialised: " +
             (dir / "bin" / "install-fails").string() + " ended with exit code 1: ERROR: no space"},
        {"installer hangs",
         {mariadbd, dir / "bin" / "install-hangs"},
         false,
         "The private server could not be initialised: " +
             (dir / "bin" / "install-hangs").string() + " did not end within 1 seconds"},
        {"server ends at once",
         {mariadbd, dir / "bin" / "install-works"},
         false,
         "The private server could not be started: " + mariadbd.string() +
             " ended with exit code 1: 2024-01-01  0:00:00 0 [ERROR] Aborting"},
        {"server never answers",
         {mariadbd, dir / "bin" / "install-works"},
         true,
         "The private server could not be started: " + mariadbd.string() +
             " did not answer on its socket within 1 seconds"},
        {"MySQL initialises itself",
         {mysqld, ""},
         false,
         "The private server could not be started: " + mysqld.string() +
             " ended with exit code 1: [ERROR] [MY-010119] [Server] Aborting"},
        {"MariaDB without an installer",
         {dir / "bin" / "mysqld", ""},
         false,
         "The private server could not be initialised: no mariadb-install-db or "
         "mysql_install_db was found for " +
             (dir / "bin" / "mysqld").string()},
    };
    for (const auto& c : cases) {
        // FAKE_HANG is set only for the case that asks for it, and the ScopedEnv drops it at the
        // end of that pass.
        std::optional<test::ScopedEnv> hang;
        if (c.hang) hang.emplace("FAKE_HANG", "1");
        auto server = services::start_private_server(
            c.programs, {.initialise = milliseconds(1000), .start = milliseconds(1000)});
        ASSERT_FALSE(server.has_value()) << c.name;
        EXPECT_EQ(server.error(), c.error) << c.name;
        // Even after a timeout, no folder and no process may remain.
        EXPECT_EQ(test::private_server_leftovers(temp.path()), std::vector<std::string>{})
            << c.name;
    }
    std::istringstream hung(test::read_file(dir / "hung.pids"));
    int count = 0;
    for (std::int64_t pid = 0; hung >> pid; ++count) EXPECT_FALSE(process_running(pid)) << pid;
    // The hanging installer and the hanging server each recorded one pid. Both must have been
    // ended.
    EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace tarnwick
