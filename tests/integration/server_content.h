#pragma once

// Databases, dumps and their content on the test server, for the restore and verification tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "services/database/mysql_client.h"
#include "support/fixtures.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

// A source database with awkward data (BLOBs, 4-byte UTF-8, the client's "\!" and "\." inside
// strings), a trigger (so the dump changes its delimiter) and a view.
inline void create_source(const std::string& db) {
    test::server_sql("DROP DATABASE IF EXISTS `" + db + "`; CREATE DATABASE `" + db + "`;");
    test::server_sql(
        "CREATE TABLE orders (id INT PRIMARY KEY, note TEXT, blob_data BLOB, price DECIMAL(10,2));"
        "INSERT INTO orders SELECT seq, CONCAT('order ', seq, ' it''s \\\\ \\r\\n USE other; "
        "caf\xC3\xA9'),"
        " UNHEX(REPEAT('00FF5C27', seq % 50)), seq * 1.25 FROM seq_1_to_3000;"
        "INSERT INTO orders VALUES (0, NULL, NULL, NULL);"
        "CREATE TABLE `odd name` (`use` INT, `create database` VARCHAR(20)) CHARSET=utf8mb4;"
        "INSERT INTO `odd name` VALUES (1, 'DROP DATABASE x;'), (2, '\\\\u00e9 \\\\r'),"
        " (3, CONVERT(UNHEX('F09F98805C215C2E') USING utf8mb4));"
        "CREATE TABLE audit (id INT);"
        "CREATE TRIGGER orders_audit AFTER INSERT ON orders FOR EACH ROW INSERT INTO audit VALUES "
        "(NEW.id);"
        "CREATE VIEW order_notes AS SELECT id, note FROM orders;",
        db);
}

// A dump made by the client itself: one database, or several with "--databases".
inline void dump(const std::vector<std::string>& databases, const fs::path& file) {
    std::vector<std::string> args;
    if (databases.size() > 1) args.push_back("--databases");
    args.insert(args.end(), {"--result-file", file.string(), "--"});
    args.insert(args.end(), databases.begin(), databases.end());
    auto output = services::run_mysql("mysqldump", test::test_server()->connection(), args);
    ASSERT_TRUE(output && output->exit_code == 0)
        << (output ? output->stderr_bytes : output.error());
}

inline void gzip(const fs::path& from, const fs::path& to) {
    auto output = platform::run_tool(
        "sh", {"-c", "gzip -c \"$1\" > \"$2\"", "sh", from.string(), to.string()});
    ASSERT_TRUE(output && output->exit_code == 0);
}

// Row count and CHECKSUM TABLE of every base table, by table name.
inline std::map<std::string, std::string> content(const std::string& db) {
    std::map<std::string, std::string> result;
    auto tables =
        test::server_sql("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                         db + "' AND table_type = 'BASE TABLE'");
    std::istringstream lines(tables);
    std::string table;
    std::getline(lines, table);  // heading
    while (std::getline(lines, table)) {
        auto count = test::server_sql("SELECT COUNT(*) FROM `" + table + "`", db);
        auto checksum = test::server_sql("CHECKSUM TABLE `" + table + "`", db);
        result[table] =
            count.substr(count.find('\n') + 1) + checksum.substr(checksum.rfind('\t') + 1);
    }
    return result;
}

// A real dump cut where a killed server or a full disk leaves it: just before its last line, and at
// the end of a statement in the middle of its data.
struct CutDumps {
    std::string whole;
    std::string before_last_line;
    std::string at_statement_end;
};
inline CutDumps cut_dumps(const fs::path& dump_file) {
    CutDumps cut{test::read_file(dump_file), "", ""};
    auto last_line = cut.whole.rfind("\n-- Dump completed on ");
    EXPECT_NE(last_line, std::string::npos);
    cut.before_last_line = cut.whole.substr(0, last_line + 1);
    auto statement_end = cut.whole.find(";\n", cut.whole.find("INSERT INTO `"));
    EXPECT_NE(statement_end, std::string::npos);
    cut.at_statement_end = cut.whole.substr(0, statement_end + 2);
    return cut;
}

// Backups that would have the client run a program or read another file, each with the command
// the refusal names. Running one touches `marker`.
struct ClientCommandCase {
    std::string file;
    std::string command;
};
inline std::vector<ClientCommandCase> write_client_command_backups(const fs::path& dir,
                                                                   const fs::path& marker) {
    std::string touch = "touch '" + marker.string() + "'";
    std::string other = (dir / "other.sql").string();
    test::write_file(other, "system " + touch + "\n");
    std::vector<std::pair<ClientCommandCase, std::string>> cases{
        {{"short.sql", "\\!"}, "CREATE TABLE t (id INT);\n\\! " + touch + "\n"},
        {{"long.sql", "system"}, "CREATE TABLE t (id INT);\n  system " + touch + "\n"},
        {{"capitals.sql", "SYSTEM"}, "SYSTEM " + touch + "\n"},
        {{"mid-line.sql", "\\!"}, "SELECT 1 \\! " + touch + "\n;\n"},
        {{"versioned comment.sql", "\\!"}, "/*!40101 \\! " + touch + " */;\n"},
        {{"statement.sql", "system"}, "SELECT 1; system " + touch + ";\n"},
        {{"source.sql", "source"}, "source " + other + "\n"},
        {{"short source.sql", "\\."}, "SELECT 1;\n\\. " + other + "\n"},
        {{"long delimiter.sql", "system"},
         "delimiter $$ " + std::string(70'000, 'x') + "\nSELECT 1$$\nsystem " + touch + "\n"},
        {{"cut delimiter.sql", "system"},
         "delimiter ABCDEFGHIJKLMNOPQRSTUVWXYZ\nSELECT 1ABCDEFGHIJKLMNO\nsystem " + touch + "\n"},
        {{"delimiter with a CR.sql", "system"},
         "DELIMITER ;;\r\nSELECT 1;;\r\nsystem " + touch + "\r\n"},
    };
    std::vector<ClientCommandCase> result;
    for (auto& [c, sql] : cases) {
        test::write_file(dir / c.file, sql);
        result.push_back(c);
    }
    gzip(dir / "short.sql", dir / "short.sql.gz");
    result.push_back({"short.sql.gz", "\\!"});
    return result;
}

// Stand-ins named "mysql" first on PATH that log how they are run and run the real client: one
// as it is (this machine's MariaDB has "--sandbox"), one whose "--help" leaves out every switch
// for its own commands, as older clients have none.
struct WrappedClient {
    std::string name;
    fs::path dir;
    bool has_switch;
    [[nodiscard]] std::string log() const {
        return fs::exists(dir / "runs") ? test::read_file(dir / "runs") : "";
    }
};

inline std::vector<WrappedClient> wrap_clients(const fs::path& dir) {
    auto real = platform::find_program("mysql", std::getenv("PATH"));
    if (!real) throw std::runtime_error("no mysql on PATH");
    std::vector<WrappedClient> clients{{"a client with the switch", dir / "with switch", true},
                                       {"a client without one", dir / "without switch", false}};
    for (const auto& client : clients) {
        fs::create_directories(client.dir);
        std::string body = "printf '%s\\n' \"$*\" >> '" + (client.dir / "runs").string() + "'\n";
        if (!client.has_switch)
            body += "case \" $* \" in *' --help '*) '" + real->string() +
                    "' \"$@\" | grep -v -e sandbox -e commands; exit 0;; esac\n";
        body += "exec '" + real->string() + "' \"$@\"\n";
        test::write_script(client.dir / "mysql", body);
    }
    return clients;
}

// Lines that a client without --binary-mode read as its commands, comparing names as Latin-1
// text: "\xE7onnect" is connect and "s\xDDstem" is system. Nothing runs and no other host is
// reached, through a client with its switch and one without, whether the scan can follow the
// reading or not (in GBK the quote after BF 5C ends the string).
inline std::vector<std::pair<std::string, std::string>> old_client_lines(const fs::path& marker) {
    std::string touch = "s\xDDstem touch '" + marker.string() + "'\n";
    std::string connect = "\xE7onnect shop 127.0.0.2\nINSERT INTO t VALUES (1);\n";
    std::string hidden = "\\C gbk\nSELECT '\xBF\x5C';\n";
    return {
        {"connect.sql", "CREATE TABLE t (id INT);\n" + connect},
        {"system.sql", "CREATE TABLE t (id INT);\n" + touch},
        {"hidden connect.sql", hidden + connect + "SELECT 1; -- '\n"},
        {"hidden system.sql", hidden + touch + "SELECT 1; -- '\n"},
    };
}

// A listener at 127.0.0.2 on the test server's port, where a file's "connect shop 127.0.0.2" would
// take the client: it closes each connection at once, so no client waits on it, and tells
// whether any came.
class OtherHost {
  public:
    OtherHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(test_server()->port);
        address.sin_addr.s_addr = htonl(0x7F000002);
        // Tests run side by side, and each wants this one address: the later waits its turn.
        bool bound = false;
        for (int i = 0; fd_ >= 0 && i < 2400 && !bound; ++i) {
            bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (!bound && errno != EADDRINUSE) break;
            if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!bound || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.2");
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0) continue;
                int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                ++reached_;
                ::close(connection);
            }
        });
    }
    OtherHost(const OtherHost&) = delete;
    OtherHost& operator=(const OtherHost&) = delete;
    ~OtherHost() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // Whether a connection came, the one still waiting to be taken included.
    [[nodiscard]] bool reached() const {
        pollfd ready{fd_, POLLIN, 0};
        return reached_ > 0 || ::poll(&ready, 1, 0) > 0;
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> reached_{0};
    std::thread thread_;
};

}  // namespace tarnwick::test
