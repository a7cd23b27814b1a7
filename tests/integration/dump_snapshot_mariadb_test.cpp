#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/database/dump.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Waits for `state` up to two minutes, looking again every few milliseconds.
bool eventually(const std::function<bool()>& state) {
    const auto give_up = Clock::now() + std::chrono::minutes(2);
    while (!state()) {
        if (Clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

template <typename T>
bool ready(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The one number a COUNT(*) of server_sql answers, under its header line.
std::string count_of(const std::string& sql) {
    std::string out = test::server_sql(sql);
    out = out.substr(std::min(out.size(), out.find('\n') + 1));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class SnapshotDump : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = test::test_server();
        if (!server_) GTEST_FAIL() << "no test server: run through scripts/test";
        fs::create_directory(dir_ / "bin");
        fs::create_directory(dir_ / "out");
        // Every dump goes through a tool that records its arguments, then runs the real one.
        write_dump_tool("exec /usr/bin/mysqldump \"$@\"\n");
    }

    void write_dump_tool(const std::string& run) {
        test::write_file(
            dir_ / "bin" / "mysqldump",
            "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args.log").string() + "'\n" + run);
        fs::permissions(dir_ / "bin" / "mysqldump", fs::perms::owner_all);
    }

    bool took_snapshot() const {
        return test::read_file(dir_ / "args.log").find("\n--single-transaction\n") !=
               std::string::npos;
    }

    std::expected<std::string, std::string> backup(const Args& databases) {
        return services::backup_databases(server_->connection(), databases, dest_.string());
    }

    const test::TestServer* server_ = nullptr;
    test::TempDir dir_;
    test::ScopedEnv path_{"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")};
    fs::path dest_ = dir_ / "out" / "dump.sql";
};

// Every table that holds rows decides, whatever its type; views hold none and never do.
TEST_F(SnapshotDump, OnlyDatabasesWhoseTablesAreAllInnoDBAreDumpedFromASnapshot) {
    test::server_sql(
        "DROP DATABASE IF EXISTS snap_inno; CREATE DATABASE snap_inno;"
        "CREATE TABLE snap_inno.t (id INT PRIMARY KEY) ENGINE=InnoDB;"
        "CREATE TABLE snap_inno.versioned (id INT) ENGINE=InnoDB WITH SYSTEM VERSIONING;"
        "CREATE SEQUENCE snap_inno.seq ENGINE=InnoDB;"
        "CREATE VIEW snap_inno.v AS SELECT id FROM snap_inno.t;"
        "DROP DATABASE IF EXISTS snap_empty; CREATE DATABASE snap_empty;");
    struct Kind {
        std::string database;
        std::string table;
    };
    const std::vector<Kind> other_engines{
        {"snap_myisam", "CREATE TABLE t (id INT) ENGINE=MyISAM"},
        {"snap_aria", "CREATE TABLE t (id INT) ENGINE=Aria TRANSACTIONAL=1"},
        {"snap_aria_seq", "CREATE SEQUENCE t ENGINE=Aria"},
        {"snap_memory", "CREATE TABLE t (id INT) ENGINE=MEMORY"},
        {"snap_myisam_versioned", "CREATE TABLE t (id INT) ENGINE=MyISAM WITH SYSTEM VERSIONING"},
    };
    for (const auto& kind : other_engines) {
        test::server_sql("DROP DATABASE IF EXISTS " + kind.database + "; CREATE DATABASE " +
                         kind.database + "; USE " + kind.database +
                         "; CREATE TABLE inno (id INT) ENGINE=InnoDB; " + kind.table + ";");
    }
    // A view of a MyISAM table: the dump holds its definition only.
    test::server_sql(
        "DROP DATABASE IF EXISTS snap_views; CREATE DATABASE snap_views;"
        "CREATE VIEW snap_views.v AS SELECT id FROM snap_myisam.t;");
    struct Case {
        Args databases;
        bool snapshot;
    };
    std::vector<Case> cases{
        {{"snap_inno"}, true},
        {{"snap_empty"}, true},
        {{"snap_views"}, true},
        {{"snap_inno", "snap_empty", "snap_views"}, true},
        {{"snap_inno", "snap_myisam"}, false},
    };
    for (const auto& kind : other_engines) cases.push_back({{kind.database}, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.databases.front() + (c.databases.size() > 1 ? " and more" : ""));
        auto done = backup(c.databases);
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(took_snapshot(), c.snapshot);
    }

    // A check that cannot run keeps the locks, and the dump says what is wrong.
    auto missing = backup({"snap_no_such_db"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("Unknown database 'snap_no_such_db'"), std::string::npos)
        << missing.error();
    EXPECT_FALSE(took_snapshot());

    test::server_sql(
        "DROP DATABASE snap_inno; DROP DATABASE snap_empty; DROP DATABASE snap_views;");
    for (const auto& kind : other_engines) test::server_sql("DROP DATABASE " + kind.database + ";");
}

// What the check found holds for the dump: an engine changed after it changes nothing.
TEST_F(SnapshotDump, AnEngineChangedAfterTheCheckKeepsTheDumpAsDecided) {
    test::server_sql(
        "DROP DATABASE IF EXISTS snap_changed; CREATE DATABASE snap_changed;"
        "CREATE TABLE snap_changed.t (id INT) ENGINE=InnoDB; INSERT INTO snap_changed.t VALUES "
        "(41);");
    // The client that runs the check turns the table to MyISAM right after it has answered,
    // through the same connection arguments (the first seven).
    test::write_script(dir_ / "bin" / "mysql",
                       "/usr/bin/mysql \"$@\"\nrc=$?\n/usr/bin/mysql \"$1\" \"$2\" \"$3\" \"$4\" "
                       "\"$5\" \"$6\" \"$7\" -e 'ALTER TABLE snap_changed.t ENGINE=MyISAM' || "
                       "exit 9\nexit $rc\n");
    auto done = backup({"snap_changed"});
    fs::remove(dir_ / "bin" / "mysql");
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_TRUE(took_snapshot());
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                       "'snap_changed' AND ENGINE = 'MyISAM'"),
              "1");
    EXPECT_NE(test::read_file(dest_).find("INSERT INTO `t` VALUES\n(41);"), std::string::npos);
    test::server_sql("DROP DATABASE snap_changed;");
}

// A dump held in the middle of a big table: its output passes through a pipe that the test
// stops reading once rows flow, so the tool waits there, inside its transaction or its locks,
// until the test reads on.
class HeldDump {
  public:
    explicit HeldDump(const fs::path& fifo) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Opened before the tool opens its end, so the tool never waits for a reader.
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) throw std::runtime_error("fifo open failed");
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~HeldDump() { ::close(fd_); }
    HeldDump(const HeldDump&) = delete;
    HeldDump& operator=(const HeldDump&) = delete;

    // Reads until a MiB has come through, then reads no more; false when the dump ended first.
    bool hold(const std::function<bool()>& dump_ended) {
        std::size_t total = 0;
        bool writer_seen = false;
        const auto give_up = Clock::now() + std::chrono::minutes(2);
        while (total < (1u << 20) && Clock::now() < give_up) {
            ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
            if (got > 0) {
                total += static_cast<std::size_t>(got);
                writer_seen = true;
            } else if (writer_seen || dump_ended()) {
                return false;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no writer yet
            }
        }
        return total >= (1u << 20);
    }

    // Lets the dump run to its end.
    void release() {
        while (::read(fd_, buffer_, sizeof buffer_) > 0) {
        }
    }

  private:
    int fd_ = -1;
    char buffer_[65536];
};

// While a database is dumped, another session writes to it. A database of InnoDB tables alone is
// read from a snapshot: the writes go through while the dump is held, and the dump holds none of
// them, in the big table it is reading or in the table after it. One MyISAM table keeps the
// locks: the same writes wait for the dump. A table rebuilt during a snapshot's dump fails it,
// and nothing of it is kept.
TEST_F(SnapshotDump, WritersGoOnDuringASnapshotsDumpAndWaitForALockedOne) {
    test::PrivateTempFolder temp;
    struct Case {
        std::string name;
        std::string extra_table;  // beside the InnoDB tables, or empty
        std::string during;       // run by another session while the dump is held
        bool snapshot;
        bool writes_wait;   // the writes wait for the dump's end
        std::string error;  // a part of the backup's failure, or empty for success
    };
    std::string writes;
    for (int i = 0; i < 20; ++i) {
        writes += "INSERT INTO a_big VALUES (" + std::to_string(900000 + i) +
                  ", 'w'); INSERT INTO z_tail VALUES (" + std::to_string(900000 + i) + ");";
    }
    const std::vector<Case> cases{
        {"InnoDB only", "", writes, true, false, ""},
        {"a MyISAM table beside", "CREATE TABLE m_side (id INT) ENGINE=MyISAM;", writes, false,
         true, ""},
        {"a table rebuilt", "", "ALTER TABLE z_tail FORCE;", true, false,
         "Error 1412: Table definition has changed, please retry transaction"},
    };
    const auto fifo = dir_ / "dump.fifo";
    write_dump_tool("set -o pipefail\n/usr/bin/mysqldump \"$@\" | tee '" + fifo.string() + "'\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 40 MB in the first table: far more than the pipe and socket buffers hold.
        test::server_sql(
            "DROP DATABASE IF EXISTS snap_held; CREATE DATABASE snap_held; USE snap_held;"
            "CREATE TABLE a_big (id INT PRIMARY KEY, v VARCHAR(1000)) ENGINE=InnoDB;"
            "INSERT INTO a_big SELECT seq, REPEAT('x', 1000) FROM seq_1_to_40000;"
            "CREATE TABLE z_tail (id INT PRIMARY KEY) ENGINE=InnoDB;"
            "INSERT INTO z_tail VALUES (1), (2), (3);" +
            c.extra_table);
        fs::remove(fifo);
        fs::remove(dest_);
        HeldDump held(fifo);
        auto answer = std::async(std::launch::async, [&] { return backup({"snap_held"}); });
        ASSERT_TRUE(held.hold([&] { return ready(answer); }));

        auto writer =
            std::async(std::launch::async, [&] { return test::server_sql(c.during, "snap_held"); });
        if (c.writes_wait) {
            // Seen waiting for the dump's lock, not merely slow.
            EXPECT_TRUE(eventually([] {
                return count_of(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = "
                           "'snap_held' AND INFO LIKE 'INSERT INTO a_big%' AND STATE LIKE "
                           "'Waiting for table%lock'") == "1";
            }));
            EXPECT_FALSE(ready(writer));
        } else {
            EXPECT_TRUE(eventually([&] { return ready(writer); }));
        }
        // Still held inside the big table: what the writer did, it did during the dump.
        EXPECT_FALSE(ready(answer));
        EXPECT_EQ(count_of("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = "
                           "'snap_held' AND INFO LIKE 'SELECT /*!40001 SQL_NO_CACHE */%a_big%'"),
                  "1");
        held.release();
        auto done = answer.get();
        writer.get();
        EXPECT_EQ(took_snapshot(), c.snapshot);

        if (!c.error.empty()) {
            ASSERT_FALSE(done.has_value());
            EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
            EXPECT_TRUE(fs::is_empty(dir_ / "out"));
            continue;
        }
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(count_of("SELECT COUNT(*) FROM snap_held.z_tail"), "23");
        auto dump = test::read_file(dest_);
        EXPECT_NE(dump.find("INSERT INTO `z_tail` VALUES\n(1),\n(2),\n(3);"), std::string::npos);
        EXPECT_NE(dump.find("(40000,'"), std::string::npos);
        EXPECT_EQ(dump.find("(900000"), std::string::npos);
        EXPECT_NE(dump.find("-- Dump completed"), std::string::npos);
    }
    EXPECT_EQ(test::count_option_files(), 0u);
    test::server_sql("DROP DATABASE snap_held;");
}

}  // namespace
}  // namespace tarnwick
