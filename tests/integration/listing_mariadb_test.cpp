/*
 * Runs list_databases and list_tables through the test host against a live MariaDB server. Each
 * call goes through a mysql script in dir_ that logs its arguments and then runs the real client.
 * The tests check the listed names and counts, names with quotes, backslashes and tabs, and the
 * error texts passed back from the client. They also check that the password never appears in any
 * argument and that a name with a NUL is refused before any client starts.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

class ListingOnServer : public ::testing::Test {
  protected:
    // The fixture fails, not skips, without a server, because these tests are meant to run only
    // through the test script.
    void SetUp() override {
        server_ = test::test_server();
        if (!server_) GTEST_FAIL() << "no test server: run through scripts/test";
        // Every run goes through a recording client, so the arguments can be checked.
        test::write_script(dir_ / "mysql", "printf '%s\\n' \"$@\" >> '" +
                                               (dir_ / "args.log").string() +
                                               "'\nexec /usr/bin/mysql \"$@\"\n");
    }

    // Only the test that lists them makes these databases: cases run in parallel, and one that
    // dropped and made them again would pull them away from under the other.
    static void create_listing_databases() {
        // listing_shop gets two tables, one named with a backslash and a real tab, plus a view;
        // listing_empty has no tables. ANALYZE TABLE refreshes the server's statistics for orders
        // before its sizes and row count are read.
        test::server_sql(
            "DROP DATABASE IF EXISTS listing_shop; CREATE DATABASE listing_shop;"
            "CREATE TABLE listing_shop.orders (id INT PRIMARY KEY, note VARCHAR(40));"
            "INSERT INTO listing_shop.orders VALUES (1,'a'),(2,'b'),(3,'c');"
            "CREATE TABLE listing_shop.`odd\\name\ttab` (id INT);"
            "CREATE VIEW listing_shop.order_view AS SELECT id FROM listing_shop.orders;"
            "ANALYZE TABLE listing_shop.orders;"
            "DROP DATABASE IF EXISTS listing_empty; CREATE DATABASE listing_empty;"
            "DROP DATABASE IF EXISTS `listing it's \"odd\"`; CREATE DATABASE `listing it's "
            "\"odd\"`;"
            "CREATE TABLE `listing it's \"odd\"`.t (id INT);");
    }

    // Hands dir_, where the recording mysql script lives, to the test host as its third argument.
    ordered_json invoke(const std::string& command, ordered_json args) {
        return test::testhost_invoke(command, args.dump(), dir_.path().string());
    }

    const test::TestServer* server_ = nullptr;
    test::TempDir dir_;
};

TEST_F(ListingOnServer, ListsDatabasesAndTablesWithoutThePasswordInAnyArgument) {
    test::PrivateTempFolder temp;
    // A password with a space must still reach the client whole, through an option file and not on
    // the command line.
    ASSERT_NE(server_->password.find(' '), std::string::npos);  // the hard password is in use
    create_listing_databases();

    auto databases = invoke("list_databases", server_->connection_args());
    ASSERT_TRUE(databases.contains("ok")) << databases.dump();
    std::map<std::string, ordered_json> by_name;
    for (const auto& db : databases["ok"]) by_name[db["name"]] = db;
    ASSERT_TRUE(by_name.contains("listing_shop"));
    // The count of 3 means views count as tables.
    EXPECT_EQ(by_name["listing_shop"]["tables_count"], 3);  // two tables and a view
    EXPECT_GT(by_name["listing_shop"]["size_mb"].get<double>(), 0.0);
    // Offset 1 means "name" is the first key, right after the opening brace.
    EXPECT_EQ(by_name["listing_shop"].dump().find("\"name\""), 1u);
    EXPECT_FALSE(by_name.contains("listing_empty"));
    EXPECT_TRUE(by_name.contains("listing it's \"odd\""));
    for (const char* system : {"mysql", "information_schema", "performance_schema", "sys"}) {
        EXPECT_FALSE(by_name.contains(system)) << system;
    }

    auto args = server_->connection_args();
    args["dbName"] = "listing_shop";
    auto tables = invoke("list_tables", args);
    ASSERT_TRUE(tables.contains("ok")) << tables.dump();
    std::map<std::string, ordered_json> tables_by_name;
    for (const auto& t : tables["ok"]) tables_by_name[t["name"]] = t;
    EXPECT_EQ(tables_by_name.size(), 3u);
    EXPECT_EQ(tables_by_name["orders"]["row_count"], 3);
    EXPECT_EQ(tables_by_name["order_view"]["row_count"], 0);
    // A view has no rows and no data size of its own.
    EXPECT_EQ(tables_by_name["order_view"]["data_size_mb"], 0.0);
    EXPECT_TRUE(tables_by_name.contains("odd\\name\ttab"));

    args["dbName"] = "listing it's \"odd\"";
    auto odd = invoke("list_tables", args);
    ASSERT_TRUE(odd.contains("ok")) << odd.dump();
    EXPECT_EQ(odd["ok"].size(), 1u);

    auto log = test::read_file(dir_ / "args.log");
    // The log must not contain the password, must show an option file given on the command line,
    // and no option file may be left behind afterwards.
    EXPECT_EQ(log.find(server_->password), std::string::npos);
    EXPECT_NE(log.find("--defaults-extra-file="), std::string::npos);
    EXPECT_EQ(test::count_option_files(), 0u);
}

TEST_F(ListingOnServer, FailuresAnswerTheToolsOwnText) {
    auto wrong = server_->connection_args();
    wrong["password"] = "not the password";
    auto denied = invoke("list_databases", wrong);
    EXPECT_NE(denied.value("error", "").find("Access denied for user 'root'"), std::string::npos)
        << denied.dump();

    auto args = server_->connection_args();
    args["dbName"] = "listing_no_such_db";
    auto unknown = invoke("list_tables", args);
    EXPECT_NE(unknown.value("error", "").find("Unknown database 'listing_no_such_db'"),
              std::string::npos);

    // No client on the search path at all: the platform's start-error text.
    test::TempDir empty;
    // Without dir_ and with an empty PATH, the client can't be found, so the answer carries the
    // platform's error for a program that does not exist.
    auto saved = std::string(std::getenv("PATH"));
    ::setenv("PATH", empty.path().c_str(), 1);
    auto missing = test::testhost_invoke("list_databases", server_->connection_args().dump());
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(missing.dump(), R"j({"error":"No such file or directory (os error 2)"})j");
}

TEST_F(ListingOnServer, ANameHoldingANulIsRefusedNotCutShort) {
    test::server_sql(
        "CREATE DATABASE IF NOT EXISTS listing_victim; CREATE TABLE IF NOT EXISTS "
        "listing_victim.secret (id INT);");
    auto args = server_->connection_args();
    // The explicit length of 18 keeps the NUL and the bytes after it in the string.
    args["dbName"] = std::string("listing_victim\0zzz", 18);
    EXPECT_EQ(invoke("list_tables", args),
              ordered_json({{"error", "An argument holds a NUL character"}}));
    // Nothing was started.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args.log"));
    // listing_victim is made with IF NOT EXISTS and dropped here.
    test::server_sql("DROP DATABASE listing_victim");
}

}  // namespace
}  // namespace tarnwick
