#include "shell/sql_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "support/fixtures.h"

namespace tarnwick::shell {
namespace {

using nlohmann::ordered_json;

constexpr const char* DB = "sqlite:backups.db";

// Runs one bridge command with page arguments, as the window `label` sends it, and waits for its
// answer.
Answer call(SqlBridge& bridge, std::string_view command, const ordered_json& args,
            std::string_view label = "main") {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    bridge.handle(label, command, args,
                  [&answer](Answer value) { answer.set_value(std::move(value)); });
    return future.get();
}

Answer run(SqlBridge& bridge, std::string_view command, const std::string& query,
           ordered_json values = ordered_json::array()) {
    return call(bridge, command, {{"db", DB}, {"query", query}, {"values", std::move(values)}});
}

class SqlBridgeTest : public ::testing::Test {
  protected:
    test::TempDir root;
    std::filesystem::path data_dir = root / "share" / "com.tarnwick.app";
    SqlBridge bridge{data_dir};

    void load() { ASSERT_EQ(call(bridge, "load", {{"db", DB}}).value(), DB); }
};

TEST(SqlBridgePath, OnlyAPlainFileNameAfterTheScheme) {
    struct Case {
        const char* db;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"sqlite:backups.db", true},
        {"sqlite:other.sqlite", true},
        {"sqlite:", false},
        {"sqlite:../backups.db", false},
        {"sqlite:..", false},
        {"sqlite:.", false},
        {"sqlite:/etc/passwd", false},
        {"sqlite:sub/backups.db", false},
        {"sqlite:a\\b.db", false},
        {"sqlite::memory:", false},
        {"mysql:backups.db", false},
        {"backups.db", false},
        {"SQLITE:backups.db", false},
    };
    for (const auto& c : cases) {
        auto path = resolve_database_path(c.db, "/data");
        EXPECT_EQ(path.has_value(), c.allowed) << c.db;
        if (path) EXPECT_EQ(path->parent_path(), "/data") << c.db;
    }
}

TEST_F(SqlBridgeTest, LoadCreatesTheFolderAndTheFile) {
    ASSERT_FALSE(std::filesystem::exists(data_dir));
    load();
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "backups.db"));
    // Loading again answers the same text and keeps the one connection.
    load();
    auto refused = call(bridge, "load", {{"db", "sqlite:../escape.db"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "share" / "escape.db"));
}

TEST_F(SqlBridgeTest, ValuesRoundTripWithTheirTypes) {
    load();
    ASSERT_TRUE(run(bridge, "execute",
                    "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, r REAL, s "
                    "TEXT, n TEXT, b BLOB, f INTEGER)"));
    auto inserted = run(bridge, "execute",
                        "INSERT INTO t (i, r, s, n, b, f) VALUES ($1, $2, $3, $4, x'00ff', $5)",
                        {-9007199254740993LL, 2.5, "naïve \"quoted\" ' text", nullptr, true});
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(*inserted, (ordered_json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
    ASSERT_TRUE(run(bridge, "execute", "INSERT INTO t (i, f) VALUES ($1, $2)", {7, false}));

    auto rows = run(bridge, "select", "SELECT s, i, r, n, b, f, id FROM t ORDER BY id");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ(
        (*rows)[0].dump(),
        R"({"s":"naïve \"quoted\" ' text","i":-9007199254740993,"r":2.5,"n":null,"b":[0,255],"f":1,"id":1})");
    EXPECT_EQ((*rows)[1]["f"], 0);
    auto updated = run(bridge, "execute", "UPDATE t SET s = $1", {"x"});
    EXPECT_EQ((*updated)["rowsAffected"], 2);
    EXPECT_EQ(run(bridge, "select", "SELECT * FROM t WHERE id = $1", {99}).value(),
              ordered_json::array());
}

// "$n" takes the n-th value wherever it stands and however often it appears.
TEST_F(SqlBridgeTest, ParametersBindByTheirNumber) {
    load();
    auto rows =
        run(bridge, "select", "SELECT $2 AS second, $1 AS first, $2 || $1 AS both", {"a", "b"});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)[0].dump(), R"({"second":"b","first":"a","both":"ba"})");
}

TEST_F(SqlBridgeTest, RefusesWhatWouldNotRunAsWritten) {
    load();
    ASSERT_TRUE(run(bridge, "execute", "CREATE TABLE t (a TEXT)"));
    struct Case {
        const char* query;
        ordered_json values;
        const char* error_part;
    };
    const std::vector<Case> cases{
        {"INSERT INTO t (a) VALUES ('x'); DROP TABLE t", ordered_json::array(),
         "Only one SQL statement"},
        {"INSERT INTO t (a) VALUES ($1)", ordered_json::array(), "needs a value for parameter $1"},
        {"INSERT INTO t (a) VALUES ($2)", {"x"}, "needs a value for parameter $2"},
        {"INSERT INTO t (a) VALUES ($1)", {"x", "y"}, "2 values were given"},
        {"INSERT INTO t (a) VALUES (:name)", {"x"}, "Unsupported parameter :name"},
        {"INSERT INTO nowhere (a) VALUES (1)", ordered_json::array(), "no such table: nowhere"},
        {"ALTER TABLE t ADD COLUMN a TEXT", ordered_json::array(), "duplicate column name: a"},
        {"   ", ordered_json::array(), "holds no SQL statement"},
        // Each would reach a file outside the app-data folder.
        {"ATTACH DATABASE '/tmp/elsewhere.db' AS other", ordered_json::array(),
         "ATTACH is not allowed"},
        {"attach $1 as other", {"elsewhere.db"}, "ATTACH is not allowed"},
        {"DETACH DATABASE main", ordered_json::array(), "ATTACH is not allowed"},
        {"VACUUM INTO '/tmp/elsewhere-copy.db'", ordered_json::array(), "ATTACH is not allowed"},
    };
    for (const auto& c : cases) {
        auto answer = run(bridge, "execute", c.query, c.values);
        ASSERT_FALSE(answer.has_value()) << c.query;
        EXPECT_NE(answer.error().find(c.error_part), std::string::npos)
            << c.query << ": " << answer.error();
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.db"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere-copy.db"));
    EXPECT_FALSE(std::filesystem::exists(data_dir / "elsewhere.db"));
    EXPECT_EQ(run(bridge, "select", "SELECT count(*) AS n FROM t").value()[0]["n"], 0);
    // A trailing semicolon or comment is still one statement.
    EXPECT_TRUE(run(bridge, "execute", "INSERT INTO t (a) VALUES ('ok'); -- done\n"));
}

// Each answer counts the statement just run, and the id is the one its own insert made, also when
// the other window's inserts into another table come in between.
TEST_F(SqlBridgeTest, ExecuteAnswersWhatThisStatementDid) {
    load();
    struct Step {
        const char* query;
        ordered_json values;
        int rows;
        int id;  // -1: not checked
    };
    const std::vector<Step> steps{
        {"CREATE TABLE backups (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)", {}, 0, -1},
        {"CREATE TABLE log (id INTEGER PRIMARY KEY AUTOINCREMENT, line TEXT)", {}, 0, -1},
        {"INSERT INTO log (line) VALUES ('a'), ('b'), ('c')", {}, 3, 3},
        {"INSERT INTO backups (name) VALUES ($1)", {"shop"}, 1, 1},
        {"CREATE TABLE IF NOT EXISTS backups (id INTEGER)", {}, 0, -1},
        {"UPDATE backups SET name = 'x' WHERE id = 99", {}, 0, -1},
        {"INSERT INTO log (line) VALUES ('d')", {}, 1, 4},
        {"INSERT INTO backups (name) VALUES ($1)", {"crm"}, 1, 2},
        {"DELETE FROM log", {}, 4, -1},
        {"ALTER TABLE backups ADD COLUMN extra TEXT", {}, 0, -1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        auto values = step.values.is_null() ? ordered_json::array() : step.values;
        auto answer =
            call(bridge, "execute", {{"db", DB}, {"query", step.query}, {"values", values}},
                 i % 2 == 0 ? "main" : "splash");
        ASSERT_TRUE(answer) << step.query << ": " << answer.error();
        EXPECT_EQ((*answer)["rowsAffected"], step.rows) << step.query;
        if (step.id >= 0) EXPECT_EQ((*answer)["lastInsertId"], step.id) << step.query;
    }
}

// Both windows load the one store; the close of one leaves the other's access alone.
TEST_F(SqlBridgeTest, AConnectionClosesWithTheLastWindowThatLoadedIt) {
    ASSERT_EQ(call(bridge, "load", {{"db", DB}}, "main").value(), DB);
    ASSERT_EQ(call(bridge, "load", {{"db", DB}}, "splash").value(), DB);
    ASSERT_EQ(call(bridge, "load", {{"db", DB}}, "splash").value(), DB);
    auto select = [this](std::string_view label) {
        return call(bridge, "select", {{"db", DB}, {"query", "SELECT 1 AS one"}}, label);
    };
    EXPECT_EQ(call(bridge, "close", {{"db", DB}}, "main").value(), true);
    EXPECT_TRUE(select("splash")) << "the splash window loaded it and has not closed it";
    EXPECT_EQ(call(bridge, "close", {{"db", DB}}, "splash").value(), true);
    EXPECT_TRUE(select("splash")) << "the splash window loaded it twice";
    // A window that holds no load has nothing to give back.
    EXPECT_EQ(call(bridge, "close", {{"db", DB}}, "main").value(), true);
    EXPECT_TRUE(select("splash"));
    EXPECT_EQ(call(bridge, "close", {{"db", DB}}, "splash").value(), true);
    EXPECT_FALSE(select("splash").has_value()) << "the last load was given back";

    // A close without a db gives back every load of that window only.
    ASSERT_TRUE(call(bridge, "load", {{"db", DB}}, "main"));
    ASSERT_TRUE(call(bridge, "load", {{"db", DB}}, "main"));
    ASSERT_TRUE(call(bridge, "load", {{"db", DB}}, "splash"));
    EXPECT_EQ(call(bridge, "close", ordered_json::object(), "main").value(), true);
    EXPECT_TRUE(select("main"));
    EXPECT_EQ(call(bridge, "close", ordered_json::object(), "splash").value(), true);
    EXPECT_FALSE(select("main").has_value());
}

TEST_F(SqlBridgeTest, CallsBeforeLoadAndAfterCloseAreRefused) {
    auto early = run(bridge, "select", "SELECT 1");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), "The database sqlite:backups.db is not loaded");
    load();
    EXPECT_TRUE(run(bridge, "select", "SELECT 1"));
    EXPECT_EQ(call(bridge, "close", {{"db", DB}}).value(), true);
    EXPECT_FALSE(run(bridge, "select", "SELECT 1").has_value());
    EXPECT_FALSE(call(bridge, "execute", {{"db", DB}}).has_value());
}

// While another connection holds the file locked, a statement waits on its connection's thread
// (the caller gets control back at once) and runs when the lock is gone.
TEST_F(SqlBridgeTest, ABusyFileHoldsOnlyTheConnectionThread) {
    load();
    ASSERT_TRUE(run(bridge, "execute", "CREATE TABLE t (a INTEGER)"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir / "backups.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::promise<Answer> answer;
    auto future = answer.get_future();
    std::atomic<bool> answered{false};
    bridge.execute(DB, "INSERT INTO t (a) VALUES (1)", ordered_json::array(), [&](Answer value) {
        answered = true;
        answer.set_value(std::move(value));
    });
    EXPECT_FALSE(answered.load());
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    auto result = future.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["rowsAffected"], 1);
}

TEST_F(SqlBridgeTest, StatementsQueuedBeforeTheEndStillRun) {
    load();
    ASSERT_TRUE(run(bridge, "execute", "CREATE TABLE t (a INTEGER)"));
    {
        SqlBridge second(data_dir);
        ASSERT_TRUE(call(second, "load", {{"db", DB}}));
        for (int i = 0; i < 20; ++i)
            second.execute(DB, "INSERT INTO t (a) VALUES ($1)", {i}, [](Answer) {});
    }
    EXPECT_EQ(run(bridge, "select", "SELECT count(*) AS n FROM t").value()[0]["n"], 20);
}

// Sets or clears the immutable flag of `path`, which refuses writes even to root (as the tests
// run), where permission bits do not.
void set_immutable(const std::filesystem::path& path, bool immutable) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << "chattr: " << std::strerror(errno);
    ::close(fd);
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A store that can be read but not written, made so by an immutable file or an immutable folder:
// its rows are read, every write is refused alike and leaves the file as it was, and the pages
// can ask whether changes can be stored.
TEST_F(SqlBridgeTest, AStoreThatCannotBeWrittenIsStillRead) {
    for (bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "immutable folder" : "immutable file");
        const auto file = data_dir / "backups.db";
        {
            SqlBridge writer(data_dir);
            ASSERT_TRUE(call(writer, "load", {{"db", DB}}));
            ASSERT_TRUE(run(writer, "execute", "CREATE TABLE IF NOT EXISTS t (a INTEGER)"));
            ASSERT_TRUE(run(writer, "execute", "DELETE FROM t"));
            ASSERT_TRUE(run(writer, "execute", "INSERT INTO t (a) VALUES (7)"));
        }
        // Readable by others, as another tool may have left it: its mode cannot be mended either.
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        const std::string before = file_bytes(file);
        const auto locked = whole_folder ? data_dir : file;
        set_immutable(locked, true);
        {
            SqlBridge reader(data_dir);
            ASSERT_TRUE(call(reader, "load", {{"db", DB}}));
            EXPECT_EQ(run(reader, "select", "SELECT a FROM t").value(),
                      ordered_json::parse(R"([{"a":7}])"));
            EXPECT_EQ(run(reader, "select", "PRAGMA query_only").value()[0]["query_only"], 1);
            EXPECT_EQ(
                run(reader, "execute", "CREATE TABLE IF NOT EXISTS t (a INTEGER)").has_value(),
                true);
            auto refused = run(reader, "execute", "INSERT INTO t (a) VALUES (8)");
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), "attempt to write a readonly database (SQLite error 8)");
        }
        set_immutable(locked, false);
        EXPECT_EQ(file_bytes(file), before);
    }
}

// The store's folder on a read-only bind mount, seen only by a thread in a mount namespace of its
// own (and by the connection thread it starts): the store is read, and a write is refused.
TEST_F(SqlBridgeTest, AStoreOnAReadOnlyMountIsStillRead) {
    {
        SqlBridge writer(data_dir);
        ASSERT_TRUE(call(writer, "load", {{"db", DB}}));
        ASSERT_TRUE(run(writer, "execute", "CREATE TABLE t (a INTEGER)"));
        ASSERT_TRUE(run(writer, "execute", "INSERT INTO t (a) VALUES (7)"));
    }
    std::string failed;
    std::optional<Answer> read;
    std::optional<Answer> write;
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(data_dir.c_str(), data_dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, data_dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                    nullptr) != 0) {
            failed = std::strerror(errno);
            return;
        }
        SqlBridge reader(data_dir);
        if (!call(reader, "load", {{"db", DB}})) {
            failed = "load";
            return;
        }
        read = run(reader, "select", "SELECT a FROM t");
        write = run(reader, "execute", "INSERT INTO t (a) VALUES (8)");
    }).join();
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, ordered_json::parse(R"([{"a":7}])"));
    ASSERT_TRUE(write && !*write);
    EXPECT_EQ(write->error(), "attempt to write a readonly database (SQLite error 8)");
}

// The store deleted while the connection is open: nothing more is read from the removed file or
// written into it, and no new file is made in its place.
TEST_F(SqlBridgeTest, AStoreDeletedWhileOpenIsNeitherReadNorWritten) {
    load();
    ASSERT_TRUE(run(bridge, "execute", "CREATE TABLE t (a INTEGER)"));
    ASSERT_TRUE(run(bridge, "execute", "INSERT INTO t (a) VALUES (1)"));
    std::filesystem::remove(data_dir / "backups.db");
    const std::string gone = (data_dir / "backups.db").string() +
                             " was deleted or replaced while the program was running";
    for (const char* command : {"select", "execute"}) {
        auto answer = run(
            bridge, command,
            command == std::string("select") ? "SELECT a FROM t" : "INSERT INTO t (a) VALUES (2)");
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error(), gone) << command;
    }
    EXPECT_FALSE(std::filesystem::exists(data_dir / "backups.db"));
}

}  // namespace
}  // namespace tarnwick::shell
