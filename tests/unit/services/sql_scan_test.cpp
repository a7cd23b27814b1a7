#include "services/database/sql_scan.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

SqlFindings scan_whole(const std::string& sql) {
    SqlScanner scanner;
    scanner.feed(sql);
    scanner.finish();
    return scanner.findings();
}

SqlFindings scan_bytewise(const std::string& sql) {
    SqlScanner scanner;
    for (char c : sql) scanner.feed(std::string_view(&c, 1));
    scanner.finish();
    return scanner.findings();
}

// What the scan finds, the same whether the text comes whole or byte by byte.
SqlFindings scan(const std::string& sql, const std::string& name) {
    auto whole = scan_whole(sql);
    auto bytewise = scan_bytewise(sql);
    EXPECT_EQ(whole.client_command, bytewise.client_command) << name << " (fed byte by byte)";
    EXPECT_EQ(whole.selects_databases, bytewise.selects_databases) << name << " (fed byte by byte)";
    return whole;
}

// What a one-database dump looks like, with data that holds everything the scan must not take
// for a command: \r and \u in strings, the words USE and CREATE DATABASE, delimiters, comments.
const std::string ONE_DATABASE_DUMP = R"(/*M!999999\- enable the sandbox mode */ 
-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB
--
-- Host: 127.0.0.1    Database: shop
/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET NAMES utf8mb4 */;
/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
DROP TABLE IF EXISTS `orders`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
CREATE TABLE `orders` (
  `id` int(11) NOT NULL,
  `note` text DEFAULT NULL,
  `use` int(11) DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
LOCK TABLES `orders` WRITE;
/*!40000 ALTER TABLE `orders` DISABLE KEYS */;
INSERT INTO `orders` VALUES (1,'line\r\nUSE other;\nCREATE DATABASE x;',1),(2,'caf\u00e9 \\u d \' ; use other; \\r',2),(3,"say \"USE db\"; \\",3),(4,'
use other
connect other
\r other',4);
/*!40000 ALTER TABLE `orders` ENABLE KEYS */;
UNLOCK TABLES;
/* USE other; */ /* \u other */
# USE other;
-- CREATE DATABASE other;
DELIMITER ;;
/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `t` BEFORE INSERT ON `orders` FOR EACH ROW BEGIN
  SET NEW.note = 'use x;; CREATE DATABASE y';
END */;;
DELIMITER ;
CREATE TABLE `users` (`id` int) /* ; USE other; */;
SELECT 1 -- ; USE other;
;
/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
)";

TEST(SqlScan, FindsWhatSelectsCreatesOrDropsDatabasesAsTheClientReadsIt) {
    struct Case {
        std::string name;
        std::string sql;
        bool found;
    };
    const std::vector<Case> cases{
        {.name = "one-database dump", .sql = ONE_DATABASE_DUMP, .found = false},
        {.name = "empty", .sql = "", .found = false},
        {.name = "multi-database dump",
         .sql = "--\n-- Current Database: `a`\n--\n\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ `a` "
                "/*!40100 DEFAULT "
                "CHARACTER SET latin1 */;\n\nUSE `a`;\nCREATE TABLE t (id int);\n",
         .found = true},
        {.name = "use statement", .sql = "SELECT 1;\nuse `b`;\n", .found = true},
        {.name = "use after a statement on the same line",
         .sql = "SELECT 1; USE b;",
         .found = true},
        {.name = "use glued to its identifier", .sql = "USE`b`;", .found = true},
        {.name = "use as a client command without delimiter",
         .sql = "select 1;\n  use b\nselect 2;\n",
         .found = true},
        {.name = "use after a client command line", .sql = "prompt x\nuse b;\n", .found = true},
        {.name = "short use command mid-line", .sql = "SELECT 1 \\u b\n;", .found = true},
        {.name = "short use inside a versioned comment",
         .sql = "/*!40000 SELECT 1 \\u b */;",
         .found = true},
        {.name = "create schema", .sql = "create schema b;", .found = true},
        {.name = "create or replace database",
         .sql = "CREATE OR REPLACE DATABASE b;",
         .found = true},
        {.name = "drop database", .sql = "DROP DATABASE IF EXISTS b;", .found = true},
        {.name = "drop schema after comments",
         .sql = "/* x */ -- y\n # z\n DROP /* w */ SCHEMA b;",
         .found = true},
        {.name = "versioned drop database",
         .sql = "/*!40000 DROP DATABASE IF EXISTS `b`*/;",
         .found = true},
        {.name = "MariaDB versioned create",
         .sql = "/*M!100100 CREATE DATABASE b */;",
         .found = true},
        {.name = "versioned words split",
         .sql = "/*!40000 CREATE */ /*!40000 DATABASE b */;",
         .found = true},
        {.name = "use after a custom delimiter",
         .sql = "DELIMITER $$\nSELECT 1;SELECT 2$$ USE b$$\n",
         .found = true},
        {.name = "use after a short delimiter command",
         .sql = "\\d $$\nSELECT 1; SELECT 2$$USE b$$",
         .found = true},
        {.name = "use after a string with an escaped quote",
         .sql = "SELECT 'a\\'b';\nUSE c;",
         .found = true},
        {.name = "use after a backtick holding a backslash",
         .sql = "SELECT `a\\`;\nUSE c;",
         .found = true},
        {.name = "use after a comment line that holds a quote",
         .sql = "-- it's\nUSE c;",
         .found = true},
        {.name = "use after a dash-dash line inside a block comment",
         .sql = "/* a\n--x */ USE c;",
         .found = true},
        {.name = "dash-dash line inside a statement",
         .sql = "SELECT 'x'\n--'\n;USE c;';",
         .found = false},
        {.name = "use with a byte-order mark", .sql = "\xEF\xBB\xBFuse c\n", .found = true},
        {.name = "use with CR LF lines", .sql = "SELECT 1;\r\nUSE c;\r\n", .found = true},
        {.name = "use inside a string", .sql = "SELECT 'USE b;';", .found = false},
        {.name = "short commands inside strings",
         .sql = "SELECT '\\u b', \"\\r\";",
         .found = false},
        {.name = "use inside a backtick identifier", .sql = "SELECT `\nuse b\n`;", .found = false},
        {.name = "use inside a block comment",
         .sql = "/*\nuse b;\n\\u b */ SELECT 1;",
         .found = false},
        {.name = "use in a line comment", .sql = "SELECT 1; # USE b;\n-- USE b;\n", .found = false},
        {.name = "use inside a statement", .sql = "SELECT 1\nuse b\n;", .found = false},
        {.name = "use as a column", .sql = "SELECT use, `use` FROM t;", .found = false},
        {.name = "words that begin with use", .sql = "USER_LIST; USED b;", .found = false},
        // Where a body ends only a full parse can tell, and statements after it in the same
        // client statement run at once: what may run counts.
        {.name = "create database inside a procedure body",
         .sql =
             "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN\nCREATE DATABASE x;\nEND ;;\nDELIMITER ;\n",
         .found = true},
        {.name = "use after a procedure in one client statement",
         .sql = "DELIMITER ;;\nCREATE PROCEDURE p() SELECT 1; USE b;;\n",
         .found = true},
        {.name = "use after a statement the client sends with it",
         .sql = "DELIMITER $$\nSELECT 1; USE b$$\n",
         .found = true},
        {.name = "create table", .sql = "CREATE TABLE database_list (id int);", .found = false},
        {.name = "alter table drop",
         .sql = "ALTER TABLE t DROP COLUMN schema_name;",
         .found = false},
        {.name = "escaped null marker", .sql = "INSERT INTO t VALUES (\\N);", .found = false},
    };
    for (const auto& c : cases) {
        auto found = scan(c.sql, c.name);
        EXPECT_EQ(found.selects_databases, c.found) << c.name;
        EXPECT_EQ(found.client_command, "") << c.name;
    }
}

TEST(SqlScan, FindsClientCommandsThatRunProgramsOrReadFilesAsTheClientReadsThem) {
    struct Case {
        std::string name;
        std::string sql;
        std::string command;  // as the file writes it; empty: none
    };
    const std::string long_text(70'000, 'x');
    const std::vector<Case> cases{
        {.name = "one-database dump", .sql = ONE_DATABASE_DUMP, .command = ""},
        {.name = "short shell command", .sql = "\\! touch f\n", .command = "\\!"},
        {.name = "long shell command", .sql = "SELECT 1;\nsystem touch f\n", .command = "system"},
        {.name = "long shell command in capitals, after blanks",
         .sql = "  \tSYSTEM touch f\n",
         .command = "SYSTEM"},
        {.name = "short source command", .sql = "\\. other.sql\n", .command = "\\."},
        {.name = "long source command", .sql = "source other.sql", .command = "source"},
        {.name = "short command mid-line", .sql = "SELECT 1 \\! touch f\n;", .command = "\\!"},
        {.name = "short command after a statement", .sql = "SELECT 1; \\. x\n", .command = "\\."},
        {.name = "short command in a versioned comment",
         .sql = "/*!40101 \\! touch f */;",
         .command = "\\!"},
        {.name = "short command in a MariaDB versioned comment",
         .sql = "/*M!100100 \\. other.sql */;",
         .command = "\\."},
        {.name = "a whole statement that reads as the command",
         .sql = "SELECT 1; system touch f;",
         .command = "system"},
        {.name = "the command as a statement after a line break",
         .sql = "SELECT 1\n;Source x;\n",
         .command = "Source"},
        {.name = "after a custom delimiter",
         .sql = "DELIMITER $$\nSELECT 1$$\nsystem touch f\n",
         .command = "system"},
        {.name = "after a delimiter line longer than the look-ahead",
         .sql = "delimiter $$ " + long_text + "\nSELECT 1$$\nsystem touch f\n",
         .command = "system"},
        {.name = "after a delimiter the client cuts to 15 bytes",
         .sql = "delimiter ABCDEFGHIJKLMNOPQRSTUVWXYZ\nSELECT 1ABCDEFGHIJKLMNO\nsystem touch f\n",
         .command = "system"},
        {.name = "after a short delimiter command the client cuts to 15 bytes",
         .sql = "\\d ABCDEFGHIJKLMNO/*PQRSTUVWXYZ*/\nSELECT 1ABCDEFGHIJKLMNO\nsystem touch f\n",
         .command = "system"},
        {.name = "a command line longer than the look-ahead",
         .sql = "SELECT 1;\nsystem touch " + long_text + "\n",
         .command = "system"},
        {.name = "CR LF lines", .sql = "SELECT 1;\r\nsystem touch f\r\n", .command = "system"},
        {.name = "inside a named command's argument",
         .sql = "prompt x \\! touch f\nSELECT 1;\n",
         .command = ""},
        {.name = "behind a delimiter command", .sql = "delimiter ; \\! touch f\n", .command = ""},
        {.name = "connect command", .sql = "connect b\n", .command = "connect"},
        {.name = "connect command to another host",
         .sql = "SELECT 1;\nconnect victim 127.0.0.2\n",
         .command = "connect"},
        {.name = "connect statement", .sql = "CONNECT b;\n", .command = "CONNECT"},
        {.name = "short connect command", .sql = "\\r b 127.0.0.1\n", .command = "\\r"},
        {.name = "short connect command mid-line", .sql = "SELECT 1 \\r b\n;", .command = "\\r"},
        {.name = "edit command", .sql = "SELECT 1;\nedit\n", .command = "edit"},
        {.name = "edit statement", .sql = "SELECT 1; edit;", .command = "edit"},
        {.name = "short edit command", .sql = "SELECT 1 \\e\n:!id\n", .command = "\\e"},
        {.name = "edit with an argument is SQL", .sql = "SELECT 1;\nedit x;\n", .command = ""},
        {.name = "in strings", .sql = "SELECT '\\! a', \"\\. b\", 'x\nsystem y\n';", .command = ""},
        {.name = "in a backtick identifier", .sql = "SELECT `\\! touch f`;", .command = ""},
        {.name = "in plain comments",
         .sql = "/* \\! a */ SELECT 1; -- \\! b\n# system c\n/*\nsystem d\n*/",
         .command = ""},
        {.name = "a line inside a statement", .sql = "SELECT 1\nsystem touch f\n;", .command = ""},
        {.name = "words that begin with the names",
         .sql = "SELECT 1;\nsystemd x;\nsources y;\n",
         .command = ""},
    };
    for (const auto& c : cases) {
        auto found = scan(c.sql, c.name);
        EXPECT_EQ(found.client_command, c.command) << c.name;
    }
}

TEST(SqlScan, AppliesDelimitersAsTheClientDoes) {
    const std::string long_text(70'000, 'x');
    struct Case {
        std::string name;
        std::string sql;
        bool found;
    };
    const std::vector<Case> cases{
        {.name = "a delimiter line longer than the look-ahead",
         .sql = "DELIMITER $$ " + long_text + "\nSELECT 1$$USE b$$\n",
         .found = true},
        {.name = "a delimiter cut to 15 bytes",
         .sql = "delimiter ABCDEFGHIJKLMNOPQRSTUVWXYZ\nSELECT 1ABCDEFGHIJKLMNOUSE b;\n",
         .found = true},
        {.name = "a short delimiter command cut to 15 bytes",
         .sql = "\\d ABCDEFGHIJKLMNO/*PQRSTUVWXYZ*/\nSELECT 1ABCDEFGHIJKLMNOUSE b;\n",
         .found = true},
        {.name = "the cut delimiter ends the statement before the rest",
         .sql =
             "delimiter ABCDEFGHIJKLMNOPQRSTUVWXYZ\nSELECT 'x' ABCDEFGHIJKLMNOPQRSTUVWXYZUSE b;\n",
         .found = false},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.sql, c.name).selects_databases, c.found) << c.name;
}

TEST(SqlScan, ReadsAFileFarLargerThanItsWindow) {
    test::TempDir dir;
    // Long lines of string data, then the statement that must still be seen.
    std::string row =
        "INSERT INTO t VALUES ('" + std::string(300'000, 'x') + "\\'; USE b; \\r');\n";
    std::string sql = "SET sql_mode = '';\n";
    for (int i = 0; i < 20; ++i) sql += row;
    test::write_file(dir / "clean.sql", sql);
    test::write_file(dir / "tail.sql", sql + "USE b;\n");
    for (auto [name, expected] : {std::pair{"clean.sql", false}, std::pair{"tail.sql", true}}) {
        auto file = platform::FileHandle::open_for_reading(dir / name);
        ASSERT_TRUE(file.has_value());
        auto found = scan_sql(*file);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found->selects_databases, expected) << name;
    }
}

}  // namespace
}  // namespace tarnwick::services
