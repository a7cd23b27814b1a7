/*
 * Checks SqlScanner, sandbox_line_length and scan_sql, which read SQL text the way the
 * command-line client reads it under binary mode and report what the text would do beyond loading
 * rows. A scanner takes text through feed in pieces of any size. finish closes it, and findings
 * gives fields for the client command, the change of reading, server, account, settings, dynamic
 * and unconfined statements, and the databases created, selected or written through qualified
 * names. Most cases go through scan, which feeds each text both whole and byte by byte and
 * requires equal findings. Later tests extend that to arbitrary pieces and splits around the 64
 * KiB look-ahead.
 */
#include "services/database/sql_scan.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

// Feeds the text in one call, closes it with finish and returns the findings. Every other way of
// feeding below is compared against this result, so it serves as the reference reading.
SqlFindings scan_whole(const std::string& sql) {
    SqlScanner scanner;
    scanner.feed(sql);
    // finish comes after the last feed and before findings is read, as in every helper here. Text
    // that ends without a line end, such as "source other.sql", is still expected to be reported.
    scanner.finish();
    return scanner.findings();
}

// Feeds one byte per call, so every quote, escape, comment opener, delimiter and line end arrives
// apart from its neighbours. The scanner must carry all of its reading state from one call to the
// next.
SqlFindings scan_bytewise(const std::string& sql) {
    SqlScanner scanner;
    // The view points at the loop variable, which the next iteration overwrites, so it is good
    // only for the duration of this feed call.
    for (char c : sql) scanner.feed(std::string_view(&c, 1));
    scanner.finish();
    return scanner.findings();
}

// What the scan finds, the same whether the text comes whole or byte by byte.
SqlFindings scan(const std::string& sql, const std::string& name) {
    auto whole = scan_whole(sql);
    auto bytewise = scan_bytewise(sql);
    // Each field is compared on its own first so that a failure names the field that differs. The
    // comparison of whole structs after them also covers fields not listed here, such as the
    // account, settings, dynamic, unconfined and qualified-database findings.
    EXPECT_EQ(whole.client_command, bytewise.client_command) << name << " (fed byte by byte)";
    EXPECT_EQ(whole.selects_databases, bytewise.selects_databases) << name << " (fed byte by byte)";
    EXPECT_EQ(whole.databases, bytewise.databases) << name << " (fed byte by byte)";
    EXPECT_EQ(whole.reading_change, bytewise.reading_change) << name << " (fed byte by byte)";
    EXPECT_EQ(whole.server_statement, bytewise.server_statement) << name << " (fed byte by byte)";
    EXPECT_EQ(whole, bytewise) << name << " (fed byte by byte)";
    // Only the whole-text findings go back to the caller, which checks its expected values once;
    // the byte-wise run only has to agree with them.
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

// The routines, events and triggers of a MariaDB dump (mysqldump --routines --events
// --triggers), a procedure with dynamic SQL among them.
const std::string MARIADB_ROUTINES =
    R"(/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
INSERT INTO `t` VALUES
(1,'a\r\n\'x \\ C:\\'),(2,"say \"hi\"");
/*!50003 SET @saved_cs_client      = @@character_set_client */ ;
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
/*!50003 SET sql_mode              = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION' */ ;
DELIMITER ;;
/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`127.0.0.1`*/ /*!50003 TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (NEW.id)
*/;;
DELIMITER ;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;
/*!50003 SET character_set_client  = @saved_cs_client */ ;
/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;
/*!50106 DROP EVENT IF EXISTS `e` */;
DELIMITER ;;
/*!50003 SET @saved_col_connection = @@collation_connection */ ;;
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;;
/*!50003 SET sql_mode              = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION' */ ;;
/*!50003 SET @saved_time_zone      = @@time_zone */ ;;
/*!50003 SET time_zone             = 'SYSTEM' */ ;;
/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`127.0.0.1`*/ /*!50106 EVENT `e` ON SCHEDULE EVERY 1 DAY STARTS '2026-12-16 07:14:25' ON COMPLETION NOT PRESERVE ENABLE DO INSERT INTO audit VALUES (0)
*/ ;;
/*!50003 SET time_zone             = @saved_time_zone */ ;;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;;
DELIMITER ;
/*!50106 SET TIME_ZONE= @save_time_zone */ ;
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
/*!50003 SET sql_mode              = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION' */ ;
/*!50003 DROP FUNCTION IF EXISTS `f` */;
DELIMITER ;;
CREATE DEFINER=`root`@`127.0.0.1` FUNCTION `f`(x INT) RETURNS int(11)
    DETERMINISTIC
RETURN x*2
;;
DELIMITER ;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
/*!50003 SET sql_mode              = 'STRICT_TRANS_TABLES' */ ;
/*!50003 DROP PROCEDURE IF EXISTS `p` */;
DELIMITER ;;
CREATE DEFINER=`root`@`127.0.0.1` PROCEDURE `p`(IN days INT)
BEGIN
  DECLARE n INT DEFAULT 0;
  SET @q = CONCAT('DELETE FROM audit WHERE id < ', days);
  PREPARE s FROM @q; EXECUTE s; DEALLOCATE PREPARE s;
  IF n > 0 THEN SET n = n - 1; END IF;
  SELECT CASE WHEN n = 0 THEN 'none' ELSE 'some' END;
END
;;
DELIMITER ;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;
/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
INSERT INTO `t` VALUES (3,'it\'s');
)";

// A MySQL 8.0 dump's own statements around the data: the binary log switched off for the
// session (a server with GTIDs), a trigger, an event and the modes MySQL 8 keeps.
const std::string MYSQL8_DUMP = R"(-- MySQL dump 10.13  Distrib 8.0.43, for Linux (x86_64)
--
-- Host: localhost    Database: shop
-- ------------------------------------------------------
-- Server version	8.0.43

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!50503 SET NAMES utf8mb4 */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;
/*!40103 SET TIME_ZONE='+00:00' */;
/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;
SET @MYSQLDUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN;
SET @@SESSION.SQL_LOG_BIN= 0;
DROP TABLE IF EXISTS `orders`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `orders` (
  `id` int NOT NULL,
  `note` text CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,
  `sql_mode` set('ANSI_QUOTES','NO_BACKSLASH_ESCAPES') DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
/*!40101 SET character_set_client = @saved_cs_client */;
LOCK TABLES `orders` WRITE;
INSERT INTO `orders` VALUES (1,'C:\\','ANSI_QUOTES'),(2,'\'; GRANT ALL ON *.* TO x; \\r','');
UNLOCK TABLES;
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
/*!50003 SET sql_mode              = 'ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION' */ ;
DELIMITER ;;
/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `orders_audit` AFTER INSERT ON `orders` FOR EACH ROW SET NEW.note = CONCAT(NEW.note, '!') */;;
DELIMITER ;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;
/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;
DELIMITER ;;
/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT `nightly` ON SCHEDULE EVERY 1 DAY STARTS '2025-01-01 00:00:00' ON COMPLETION NOT PRESERVE ENABLE DO DELETE FROM orders WHERE id < 0 */ ;;
DELIMITER ;
/*!50106 SET TIME_ZONE= @save_time_zone */ ;
SET @@SESSION.SQL_LOG_BIN = @MYSQLDUMP_TEMP_LOG_BIN;
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;
/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;
-- Dump completed on 2025-01-01  0:00:00
)";

// A MySQL 5.7 dump of two databases.
const std::string MYSQL57_TWO_DATABASES = R"(-- MySQL dump 10.13  Distrib 5.7.44, for Linux (x86_64)
/*!40101 SET NAMES utf8 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
--
-- Current Database: `shop`
--

CREATE DATABASE /*!32312 IF NOT EXISTS*/ `shop` /*!40100 DEFAULT CHARACTER SET latin1 */;

USE `shop`;
INSERT INTO `t` VALUES (1,'it\'s \\');
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
/*!50003 SET sql_mode              = 'ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION' */ ;
DELIMITER ;;
CREATE DEFINER=`root`@`%` PROCEDURE `p`()
BEGIN SELECT 1; END ;;
DELIMITER ;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;

--
-- Current Database: `odd``name`
--

CREATE DATABASE /*!32312 IF NOT EXISTS*/ `odd``name` /*!40100 DEFAULT CHARACTER SET latin1 */;

USE `odd``name`;
INSERT INTO `t` VALUES (2,'x');
/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
)";

// The same text with CR LF line ends, as a dump edited on Windows has them.
std::string crlf(const std::string& text) {
    std::string result;
    // Every LF becomes CR LF wherever it stands, inside strings and comments as much as at line
    // ends. A scan of the result must therefore take a CR before LF correctly in each state it can
    // be in.
    for (char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return result;
}

// Real dumps from several servers, each read once with LF and once with CR LF line ends, must give
// no client command, no change of reading and no server statement. Databases are expected only
// from the two-database dump, with the doubled backtick of `odd``name` read back as a single one.
TEST(SqlScan, DumpsMeetNoneOfTheRules) {
    struct Case {
        std::string name;
        std::string sql;
        // The databases the case expects, in the order the dump first creates or selects them;
        // empty for a dump that names none.
        std::vector<std::string> databases;
    };
    const std::vector<Case> cases{
        {"MariaDB one-database dump", ONE_DATABASE_DUMP, {}},
        {"MariaDB routines, events and triggers", MARIADB_ROUTINES, {}},
        {"MySQL 8.0 dump", MYSQL8_DUMP, {}},
        {"MySQL 5.7 dump of two databases", MYSQL57_TWO_DATABASES, {"shop", "odd`name"}},
    };
    for (const auto& c : cases) {
        // The pair is built afresh for each case. In the CR LF form "DELIMITER ;;" sets the
        // delimiter ";;" followed by CR, and the trigger's closing ";;" before CR LF still ends
        // exactly on it. The later "DELIMITER ;" likewise sets ";" plus CR, which every following
        // line's ";" CR LF matches, so the dump splits where it does with LF.
        for (const auto& [ends, sql] : {std::pair{"LF", c.sql}, std::pair{"CR LF", crlf(c.sql)}}) {
            auto found = scan(sql, c.name);
            EXPECT_EQ(found.client_command, "") << c.name << ", " << ends;
            EXPECT_EQ(found.reading_change, "") << c.name << ", " << ends;
            EXPECT_EQ(found.server_statement, "") << c.name << ", " << ends;
            // The list is compared in order and content, so a name already listed must not be
            // added again when the dump first creates it and then uses it.
            EXPECT_EQ(found.databases, c.databases) << c.name << ", " << ends;
        }
    }
}

// Each case as MariaDB 10.11's client reads it under --binary-mode, with "USE b" where it selects
// a database only in one reading of what comes before.
TEST(SqlScan, ReadsAsTheClientUnderBinaryMode) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string sql;
        // Whether the scan should report a database selected, that is whether "USE b" stands at
        // the start of a statement in the reading the client takes.
        bool selects;
    };
    // Each text puts "USE b" after the place where the readings part, so selects_databases alone
    // shows which reading the scan took. For "DELIMITER in UTF-8 accents", the first nine bytes
    // are D, the two accent bytes and "LIMITE", which do not spell the command. The line is then
    // SQL under ";", no ";" follows, and USE b sits inside that one statement. "DELIMITER glued to
    // its argument" likewise sets nothing and leaves everything in one statement.
    const std::vector<Case> cases{
        // The CR stays in the delimiter: ";;" then LF ends nothing, and "--'" inside the
        // statement opens a string where at a statement's start it is a comment line.
        {"DELIMITER then CR LF", "DELIMITER ;;\r\nSELECT 1;;\n--'\nUSE b;;\r\n';;\r\n", false},
        {"DELIMITER then LF", "DELIMITER ;;\nSELECT 1;;\n--'\nUSE b;;\n';;\n", true},
        {"DELIMITER and CR LF throughout",
         "DELIMITER $$\r\nSELECT 1$$\r\nUSE b$$\r\nDELIMITER ;\r\n", true},
        // The name is compared in latin1_swedish_ci, its first nine bytes alone.
        {"DELIMITER with an accented letter", "D\xC9LIMITER $$\nSELECT 1$$USE b$$\n", true},
        {"DELIMITER in small accented letters", "d\xE9l\xEDmiter $$\nSELECT 1$$USE b$$\n", true},
        {"DELIMITER and more letters", "DELIMITERX $$\nSELECT 1$$USE b$$\n", true},
        {"DELIMITER after blanks", " \t\vDELIMITER $$\nSELECT 1$$USE b$$\n", true},
        {"DELIMITER in UTF-8 accents, SQL", "D\xC3\x89LIMITER $$\nSELECT 1$$USE b$$\n", false},
        {"DELIMITER glued to its argument, none set", "DELIMITER$$\nSELECT 1$$USE b$$\n", false},
        {"DELIMITER cut by a NUL, none set", "DELIMITER\0 $$\nSELECT 1$$USE b$$\n"s, false},
        {"DELIMITER's argument ends at a NUL", "DELIMITER $$\0x\nSELECT 1$$USE b$$\n"s, true},
        {"DELIMITER after a statement on its line, SQL",
         "SELECT 1; DELIMITER $$\nSELECT 1$$USE b$$\n", false},
        // 0xA0 is a blank in latin1 alone.
        {"a latin1 blank before DELIMITER",
         "SELECT 0 \\C latin1\n;\n\xA0"
         "DELIMITER $$\nSELECT 1$$USE b$$\n",
         true},
        {"the same blank under utf8mb4",
         "\xA0"
         "DELIMITER $$\nSELECT 1$$USE b$$\n",
         false},
        {"\\C latin1 then CR LF names no set",
         "\\C latin1\r\n\xA0"
         "DELIMITER $$\nSELECT 1$$USE b$$\n",
         false},
        // A line that begins with NUL is dropped; a backslash then NUL drops the rest of its line.
        {"a line that begins with NUL", "SELECT 1;\n\0'\nUSE b;\n"s, true},
        {"a NUL line inside a statement", "SELECT 1\n\0'\nUSE b;\n';\n"s, false},
        {"a backslash then NUL", "SELECT 1 \\\0'\n;USE b;\n"s, true},
        {"a NUL ends \\C's argument", "SELECT 1 \\C utf8mb4\0;USE b;\n"s, true},
        // The old commands are SQL, or stop the client: they change nothing of the reading.
        {"an old command's argument", "SELECT 1 \\T x;\nUSE b;\n", true},
        {"an old named command", "connect x 'y\nUSE b;\n", false},
        {"the old delimiter command", "\\d $$\nSELECT 1$$USE b$$\n", false},
        {"the old go command", "SELECT 1 \\g USE b;\n", false},
    };
    // Only selects_databases is compared here. scan still requires the same answer when the text
    // comes byte by byte, so NUL and CR bytes arriving alone in a piece must be read the same way.
    for (const auto& c : cases)
        EXPECT_EQ(scan(c.sql, c.name).selects_databases, c.selects) << c.name;
}

// sandbox_line_length takes the start of a file and gives how many bytes are passed over for a
// leading sandbox-mode comment line, its line end included, or 0 when the start is not exactly
// that line.
TEST(SqlScan, ReadsFromAfterMariadbDumpsSandboxLineAsTheLoadHandsIt) {
    struct Case {
        std::string start;
        // The expected length of the prefix passed over; 0 where nothing is.
        std::size_t length;
    };
    // The backslash is doubled for C++, so the line holds one backslash before the dash. Its size
    // is the base each expected length is built on.
    const std::string line = "/*M!999999\\- enable the sandbox mode */";
    // Traced from the line's size: a space and LF add 2, a bare LF adds 1, and a space with CR LF
    // adds 3. The form without M is one byte shorter, so with a space and LF it comes to the size
    // plus 1. Two spaces, text after the space, a byte-order mark or a blank before the line, and
    // the line with no line end all give 0.
    const std::vector<Case> cases{
        {line + " \n-- MariaDB dump", line.size() + 2},
        {line + "\n", line.size() + 1},
        {line + " \r\n", line.size() + 3},
        {"/*!999999\\- enable the sandbox mode */ \nSELECT 1;", line.size() + 1},
        {line + "  \n", 0},
        {line + " SELECT 1;\n", 0},
        {"\xEF\xBB\xBF" + line + "\n", 0},
        {" " + line + "\n", 0},
        {line, 0},
    };
    // The message prints the start itself, so a failing case shows which text gave the wrong
    // length.
    for (const auto& c : cases) EXPECT_EQ(sandbox_line_length(c.start), c.length) << c.start;
    // What the line would leave open to the client never reaches it: a named command can stand
    // on the next line.
    EXPECT_TRUE(
        scan(line + " \nDELIMITER $$\nSELECT 1$$USE b$$\n", "after the line").selects_databases);
}

// reading_change holds what the scan met that alters how the client splits the rest, in a
// normalised form. Spaces around the sign collapse to " = " and ":=" becomes "=". The scope word
// keeps the file's spelling. A value that is not one literal, name or variable is cut to its first
// token followed by " ...", as "CONCAT ...", "_latin1 ..." or "@ ...".
TEST(SqlScan, ReportsWhatChangesHowTheClientReadsTheRest) {
    struct Case {
        std::string name;
        std::string sql;
        std::string change;  // what the scan met; empty: nothing
    };
    // In these cases a quoted list is reported when it holds a mode that changes quoting or
    // escaping, alone or inside a combined mode such as ANSI, ORACLE or MSSQL, or bytes that are
    // not plain names. A bare name, number, 0x or 0b literal is reported whatever it says. The
    // saved mysqldump variable restoring the mode passes unless the file changes that variable
    // elsewhere or saves it after a change. \C of utf8mb4, latin1, utf8mb3 or ascii is followed
    // silently.
    const std::vector<Case> cases{
        {"plain SET", "SET sql_mode='NO_BACKSLASH_ESCAPES';", "sql_mode = 'NO_BACKSLASH_ESCAPES'"},
        {"versioned comment", "/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;",
         "SQL_MODE = 'NO_BACKSLASH_ESCAPES'"},
        {"SET SESSION", "SET SESSION sql_mode = 'ANSI_QUOTES';",
         "SESSION sql_mode = 'ANSI_QUOTES'"},
        {"SET LOCAL in capitals and small letters",
         "set local SQL_Mode = 'traditional,ansi_quotes';",
         "local SQL_Mode = 'traditional,ansi_quotes'"},
        {"@@session.", "SET @@session.sql_mode = \"ANSI\";", "@@session.sql_mode = \"ANSI\""},
        {"@@ with :=", "SET @@sql_mode := 'ORACLE';", "@@sql_mode = 'ORACLE'"},
        {"@@local.", "SET @@local.sql_mode='DB2';", "@@local.sql_mode = 'DB2'"},
        {"MSSQL", "SET sql_mode='MSSQL';", "sql_mode = 'MSSQL'"},
        {"POSTGRESQL among others", "SET sql_mode='STRICT_ALL_TABLES, POSTGRESQL';",
         "sql_mode = 'STRICT_ALL_TABLES, POSTGRESQL'"},
        {"MAXDB", "SET sql_mode='MAXDB';", "sql_mode = 'MAXDB'"},
        {"a mode's bare name", "SET sql_mode = ANSI;", "sql_mode = ANSI"},
        {"among several assignments", "SET @a = 1, sql_mode = 'NO_BACKSLASH_ESCAPES', @b = 2;",
         "sql_mode = 'NO_BACKSLASH_ESCAPES'"},
        {"after SET NAMES", "SET NAMES utf8mb4, SESSION sql_mode='ANSI_QUOTES';",
         "SESSION sql_mode = 'ANSI_QUOTES'"},
        {"inside a stored procedure", "CREATE PROCEDURE p() SET sql_mode = 'ANSI_QUOTES';",
         "sql_mode = 'ANSI_QUOTES'"},
        {"a number", "SET sql_mode = 4;", "sql_mode = 4"},
        {"the server's default", "SET sql_mode = DEFAULT;", "sql_mode = DEFAULT"},
        {"an expression", "SET sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES');",
         "sql_mode = CONCAT ..."},
        {"two literals that join", "SET sql_mode = 'NO_BACKSLASH' '_ESCAPES';",
         "sql_mode = 'NO_BACKSLASH' ..."},
        {"an introducer", "SET sql_mode = _latin1'ANSI_QUOTES';", "sql_mode = _latin1 ..."},
        {"an escape in the literal", "SET sql_mode = 'ANSI\\_QUOTES';",
         "sql_mode = 'ANSI\\_QUOTES'"},
        {"a variable of its own", "SET sql_mode = @mine;", "sql_mode = @mine"},
        {"a variable set to a literal", "SET @m = 'ANSI_QUOTES';\nSET sql_mode = @m;",
         "sql_mode = @m"},
        {"mysqldump's variable, changed elsewhere",
         "SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='';\nCREATE PROCEDURE p() SET "
         "@OLD_SQL_MODE='ANSI_QUOTES';\nCALL p();\nSET SQL_MODE=@OLD_SQL_MODE;",
         "SQL_MODE = @OLD_SQL_MODE"},
        {"mysqldump's variable, taken after a change",
         "SET sql_mode='ANSI_QUOTES';\nSET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='';",
         "sql_mode = 'ANSI_QUOTES'"},
        {"for one statement", "SET STATEMENT sql_mode='NO_BACKSLASH_ESCAPES' FOR SELECT 1;",
         "sql_mode = 'NO_BACKSLASH_ESCAPES'"},
        {"charset as a statement", "SELECT 1; Charset gbk;", "Charset gbk"},
        {"short charset command", "SELECT 1 \\C sjis\n;", "\\C sjis"},
        {"gb18030", "\\C gb18030\n", "\\C gb18030"},

        {"a literal without either flag",
         "SET sql_mode='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_"
         "ENGINE_SUBSTITUTION';",
         ""},
        {"the empty mode", "SET sql_mode = '';", ""},
        {"a bare name", "SET SESSION sql_mode = TRADITIONAL;", "SESSION sql_mode = TRADITIONAL"},
        {"a hex literal", "SET SQL_MODE=0x4E4F5F4241434B534C4153485F45534341504553;",
         "SQL_MODE = 0x4E4F5F4241434B534C4153485F45534341504553"},
        {"a hex literal, quoted form", "SET sql_mode = X'414E53495F51554F544553';",
         "sql_mode = X ..."},
        {"a bit literal", "SET sql_mode = 0b100;", "sql_mode = 0b100"},
        {"a text that is not names", "SET sql_mode = 'ANSI_QUOTES\x01';",
         "sql_mode = 'ANSI_QUOTES\x01'"},
        {"a system variable", "SET sql_mode = @@GLOBAL.sql_mode;", "sql_mode = @ ..."},
        {"mysqldump's own variable",
         "SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='';\nSET SQL_MODE=@OLD_SQL_MODE;", ""},
        {"the global mode (a server statement)", "SET GLOBAL sql_mode = 'ANSI_QUOTES';", ""},
        {"a user variable named so", "SET @sql_mode = 'ANSI_QUOTES';", ""},
        {"a column", "CREATE TABLE t (sql_mode SET('ANSI_QUOTES') DEFAULT 'ANSI_QUOTES');", ""},
        {"SET NAMES of a multi-byte set, which the client does not follow", "SET NAMES gbk;", ""},
        {"\\C of the sets the scan follows",
         "SELECT 1 \\C utf8mb4\n;\n\\C latin1\n\\C 'UTF8MB3'\n\\C ascii\n;\n", ""},
        {"\\C of another set", "\\C ujis\n", "\\C ujis"},
        {"\\C of no set: a CR stays in the name", "\\C gbk\r\n", ""},
        {"charset as a line, SQL to the client", "SELECT 1;\ncharset utf8mb4\n;\n", ""},
        {"DELIMITER as a whole statement", "SELECT 1; DELIMITER $$;\n", "DELIMITER as a statement"},
        {"in a string", "SELECT 'SET sql_mode=\\'ANSI_QUOTES\\'; charset gbk';", ""},
        {"in a comment", "/* SET sql_mode='ANSI_QUOTES' */ SELECT 1; -- \\C gbk\n", ""},
    };
    for (const auto& c : cases) {
        auto found = scan(c.sql, c.name);
        // Only reading_change is checked. SET GLOBAL sql_mode is empty here because it belongs to
        // the server statement finding instead.
        EXPECT_EQ(found.reading_change, c.change) << c.name;
    }
}

// client_command must be found in every reading the file leaves open to the client, not only the
// one the usual mode gives. Each case puts text that a quote or backslash makes readable two ways
// before the same hidden lines, and expects "\!" where one reading closes the string early.
TEST(SqlScan, FollowsTheReadingTheFileGivesTheClientAndEveryOneItLeavesOpen) {
    struct Case {
        std::string name;
        std::string sql;
        // The command expected, as the file spells it; empty where none should be found.
        std::string command;
    };
    // Under the usual reading, the string 'C:\' keeps going because the backslash escapes its
    // closing quote. It runs past the shell and connect lines to the quote after "--", and the
    // double quote there then opens a string to the end, so nothing is found. Where backslashes do
    // not escape, the string closes after the backslash, ";" ends the statement and "\!" begins a
    // line of its own.
    const std::string hidden = "\n\\! id > F\nconnect victim 127.0.0.2\nSELECT 1; -- '\"\n";
    const std::vector<Case> cases{
        {"no backslash escapes, plain SET",
         "SET sql_mode='NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\';" + hidden, "\\!"},
        {"no backslash escapes, versioned comment",
         "/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;\nSELECT 'C:\\';" + hidden, "\\!"},
        {"ANSI quotes", "SET sql_mode='ANSI_QUOTES';\nSELECT 1 AS \"a\\\";" + hidden, "\\!"},
        {"a mode set through a variable",
         "SET sql_mode='';\nSET @m=@@sql_mode, sql_mode='ANSI_QUOTES';\nSET @n=@@sql_mode, "
         "sql_mode=@m;\nSET sql_mode=@n;\nSELECT 1 AS \"a\\\";" +
             hidden,
         "\\!"},
        {"a value the scan cannot read",
         "SET sql_mode='';\nSET sql_mode=CONCAT('NO_BACKSLASH', '_ESCAPES');\nSELECT 'C:\\';" +
             hidden,
         "\\!"},
        {"a hex literal",
         "SET sql_mode='';\nSET sql_mode=0x4E4F5F4241434B534C4153485F45534341504553;\nSELECT "
         "'C:\\';" +
             hidden,
         "\\!"},
        {"a prepared statement",
         "SET sql_mode='';\nSET @q='SET sql_mode=\\'NO_BACKSLASH_ESCAPES\\'';\nPREPARE s FROM "
         "@q;\nEXECUTE s;\nSELECT 'C:\\';" +
             hidden,
         "\\!"},
        {"a versioned comment not every server runs",
         "SET sql_mode='NO_BACKSLASH_ESCAPES';\n/*!99999 SET sql_mode='' */;\nSELECT 'C:\\';" +
             hidden,
         "\\!"},
        // What a compound statement sets, or SET STATEMENT, the server puts back.
        {"a compound statement",
         "SET sql_mode='NO_BACKSLASH_ESCAPES';\nDELIMITER ;;\nBEGIN NOT ATOMIC SET sql_mode=''; "
         "END;;\nDELIMITER ;\nSELECT 'C:\\';" +
             hidden,
         "\\!"},
        {"for one statement",
         "SET sql_mode='NO_BACKSLASH_ESCAPES';\nSET STATEMENT sql_mode='' FOR SELECT 1;\nSELECT "
         "'C:\\';" +
             hidden,
         "\\!"},
        {"statements the client sends together",
         "DELIMITER ;;\nSET sql_mode=''; SET sql_mode='NO_BACKSLASH_ESCAPES';;\nSELECT 'C:\\';;" +
             hidden,
         "\\!"},
        // Where the client's reading is lost, what reaches outside is looked for in the bytes.
        {"a multi-byte character set", "\\C gbk\nSELECT '\xBF\x5C';" + hidden, "connect"},
        {"a multi-byte character set, short command",
         "\\C gbk\nSELECT '\xBF\x5C';\nSELECT 2; -- '\n\\r victim 127.0.0.2\n", "\\r"},

        // The load sets the usual reading, whatever the server's own sql_mode.
        {"the server's mode", "SELECT 'C:\\';" + hidden, ""},
        {"the server's mode, double quotes", "SELECT 1 AS \"a\\\";" + hidden, ""},
        {"the usual reading, once the file sets it", "SET sql_mode='';\nSELECT 'C:\\';" + hidden,
         ""},
        {"mysqldump's modes",
         "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\nSELECT "
         "'C:\\';" +
             hidden,
         ""},
        {"back to the usual reading",
         "SET sql_mode='';\nSET @OLD=@@sql_mode, sql_mode='ANSI_QUOTES';\nSET "
         "sql_mode=@OLD;\nSELECT 'C:\\';" +
             hidden,
         ""},
        {"an even run of backslashes", "SELECT 'C:\\\\';\nSELECT \"\\\\\";\nSELECT 1; -- '\n", ""},
    };
    for (const auto& c : cases) {
        auto found = scan(c.sql, c.name);
        // A value the scan cannot read, a hex literal, a prepared statement, a compound statement,
        // SET STATEMENT or a versioned comment some servers skip all leave the escaping reading
        // open. The cases expecting nothing either never leave the usual reading or return to it
        // in a way the scan can trace.
        EXPECT_EQ(found.client_command, c.command) << c.name;
    }
}

// databases lists each database the file creates or selects, once each, in the order first met,
// with its quoting undone and up to a bound. selects_databases, checked beside it, covers dropping
// as well.
TEST(SqlScan, ListsTheDatabasesAFileCreatesOrSelectsOnce) {
    struct Case {
        std::string name;
        std::string sql;
        std::vector<std::string> databases;
    };
    // Text creating 1005 databases, d0 to d1004, one per line.
    std::string many;
    std::vector<std::string> first_thousand;
    // first_thousand holds d0 to d999, the names expected when the list is capped at 1000; the
    // last five creates must be left out.
    for (int i = 0; i < 1005; ++i) {
        many += "CREATE DATABASE d" + std::to_string(i) + ";\n";
        if (i < 1000) first_thousand.push_back("d" + std::to_string(i));
    }
    // In "mysqldump's statements", `a b` is selected again after `c``d` but stays listed once, in
    // first place. "ANSI quotes" shows double quotes read as an identifier once the mode says so.
    // "dropped, not created" lists nothing yet still counts as selecting.
    const std::vector<Case> cases{
        {"mysqldump's statements",
         "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `a b` /*!40100 DEFAULT CHARACTER SET latin1 "
         "*/;\nUSE `a b`;\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ `c``d`;\nUSE `c``d`;\nUSE `a "
         "b`;\n",
         {"a b", "c`d"}},
        {"every spelling",
         "create schema if not exists s1;\nCREATE OR REPLACE DATABASE s2;\nUSE s3;\nuse s4;\n"
         "use `s5`;\nSELECT 1; USE s6;\nDELIMITER $$\nUSE s7$$\nDELIMITER ;\n/*!40000 USE s8 */;\n"
         "CREATE DATABASE s9 CHARACTER SET utf8mb4;\n",
         {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}},
        {"ANSI quotes", "SET sql_mode='ANSI_QUOTES';\nCREATE DATABASE \"q\";\n", {"q"}},
        {"several in one client statement",
         "DELIMITER $$\nUSE a; CREATE DATABASE b$$\n",
         {"a", "b"}},
        {"names in strings and comments",
         "SELECT 'USE x; CREATE DATABASE y'; /* USE z */ -- USE w\n# CREATE DATABASE v\n",
         {}},
        {"dropped, not created", "DROP DATABASE x;", {}},
        {"a bound on the number", many, first_thousand},
    };
    for (const auto& c : cases) {
        auto found = scan(c.sql, c.name);
        EXPECT_EQ(found.databases, c.databases) << c.name;
        // selects_databases is expected true for every case but the one whose names sit only in
        // strings and comments, the dropped database included.
        EXPECT_EQ(found.selects_databases, c.name != "names in strings and comments") << c.name;
    }
}

// server_statement reports the keywords marking a statement on accounts, server settings, plugins,
// files, replication or the server's running, as the file spells them. For SET it joins SET, the
// scope word and the variable name even across other assignments, so "SET @a = 1, GLOBAL
// event_scheduler" gives "SET GLOBAL event_scheduler".
TEST(SqlScan, FindsTheFirstStatementOnAccountsOrTheServer) {
    struct Case {
        std::string sql;
        // The keywords expected, as spelled in the text; empty where nothing should be found.
        std::string statement;
    };
    // Statements count inside versioned comments, in later client statements under another
    // delimiter, and in procedure, event and compound bodies. None count in column names, session
    // settings, reads of global variables, strings, comments or SELECT INTO a variable.
    const std::vector<Case> cases{
        {"CREATE USER 'backdoor'@'%' IDENTIFIED BY 'x';", "CREATE USER"},
        {"create or replace user x;", "create or replace user"},
        {"ALTER USER root IDENTIFIED BY 'x';", "ALTER USER"},
        {"DROP USER IF EXISTS x;", "DROP USER"},
        {"RENAME USER a TO b;", "RENAME USER"},
        {"GRANT ALL ON *.* TO 'backdoor'@'%';", "GRANT"},
        {"REVOKE ALL ON *.* FROM x;", "REVOKE"},
        {"SET PASSWORD FOR root = PASSWORD('x');", "SET PASSWORD"},
        {"SET GLOBAL max_connections = 1;", "SET GLOBAL max_connections"},
        {"SET @@global.general_log = 1;", "SET @@global.general_log"},
        {"SET @a = 1, GLOBAL event_scheduler = ON;", "SET GLOBAL event_scheduler"},
        {"SET PERSIST max_connections = 1;", "SET PERSIST max_connections"},
        {"SET GLOBAL sql_mode = 'ANSI_QUOTES';", "SET GLOBAL sql_mode"},
        {"INSTALL PLUGIN x SONAME 'x.so';", "INSTALL"},
        {"UNINSTALL SONAME 'x';", "UNINSTALL"},
        {"CREATE FUNCTION f RETURNS STRING SONAME 'evil.so';", "SONAME"},
        {"SHUTDOWN;", "SHUTDOWN"},
        {"KILL 5;", "KILL"},
        {"LOAD DATA INFILE '/etc/passwd' INTO TABLE t;", "LOAD DATA"},
        {"load xml local infile 'x' into table t;", "load xml"},
        {"SELECT * FROM t INTO OUTFILE '/tmp/x';", "INTO OUTFILE"},
        {"SELECT 'x' INTO DUMPFILE '/tmp/x';", "INTO DUMPFILE"},
        {"CHANGE MASTER TO MASTER_HOST='x';", "CHANGE MASTER"},
        {"CHANGE REPLICATION SOURCE TO SOURCE_HOST='x';", "CHANGE REPLICATION"},
        {"START SLAVE;", "START SLAVE"},
        {"STOP REPLICA;", "STOP REPLICA"},
        {"RESET MASTER;", "RESET"},
        {"PURGE BINARY LOGS TO 'x';", "PURGE"},
        {"FLUSH PRIVILEGES;", "FLUSH"},
        {"CREATE ROLE r;", "CREATE ROLE"},
        {"DROP ROLE r;", "DROP ROLE"},
        {"SET ROLE r;", "SET ROLE"},
        {"SET DEFAULT ROLE r FOR x;", "SET DEFAULT ROLE"},
        {"/*!50000 CREATE USER x */;", "CREATE USER"},
        {"SELECT 1;\nDELIMITER ;;\nSELECT 2; CREATE USER x;;\n", "CREATE USER"},
        {"DELIMITER ;;\nCREATE PROCEDURE p() BEGIN\n  IF 1 THEN DROP USER x; END IF;\nEND;;\n",
         "DROP USER"},
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO CREATE USER x;", "CREATE USER"},
        {"CREATE PROCEDURE p() GRANT ALL ON *.* TO x;", "GRANT"},
        {"DELIMITER ;;\nBEGIN NOT ATOMIC CREATE USER x; END;;\n", "CREATE USER"},

        {"UPDATE users SET password = 'x', user = 'y';", ""},
        {"CREATE TABLE t (user INT, password INT, global INT); SELECT user FROM t;", ""},
        {"SHOW GRANTS; SELECT @@global.max_connections; SET @a = @@global.max_connections;", ""},
        {"INSERT INTO t VALUES ('GRANT ALL; CREATE USER x'); -- SHUTDOWN\n", ""},
        {"SELECT 1 INTO @x;", ""},
        {"SET NAMES utf8mb4; SET SESSION sql_log_bin = 0;", ""},
    };
    // The text serves as its own case name, so a failure prints the statement that was misread.
    for (const auto& c : cases) {
        auto found = scan(c.sql, c.sql);
        EXPECT_EQ(found.server_statement, c.statement) << c.sql;
    }
}

// qualified_databases names each database written to through a db.table name. Writes by INSERT,
// REPLACE, UPDATE, DELETE, RENAME, CREATE, DROP, ALTER, TRUNCATE, LOAD DATA, MERGE unions and
// stored objects count. Reads, foreign-key references, LIKE sources and databases the file itself
// creates do not.
TEST(SqlScan, NamesTheDatabasesItsStatementsWriteThroughQualifiedNames) {
    struct Case {
        std::string sql;
        // Databases expected, in the order the text first writes to them.
        std::vector<std::string> qualified;
    };
    // In "INSERT INTO a.t ... DELETE FROM a.t", a comes first and is not repeated when written
    // again, giving a then b. A versioned comment a server may skip is read through, so prod still
    // counts after it. The backticked `prod.t` is one name with a dot in it, naming no database.
    const std::vector<Case> cases{
        {"INSERT INTO prod.t VALUES (1);", {"prod"}},
        {"insert low_priority ignore into `prod`.`t` values (1);", {"prod"}},
        {"INSERT prod . t SET a = 1;", {"prod"}},
        {"REPLACE INTO `odd``db`.t VALUES (1);", {"odd`db"}},
        {"UPDATE prod.t SET a = 1;", {"prod"}},
        {"UPDATE t JOIN prod.u AS u ON t.id = u.id SET u.a = 1;", {"prod"}},
        {"DELETE FROM prod.t WHERE id = 1;", {"prod"}},
        {"DELETE a FROM t AS x JOIN prod.t AS a ON a.id = x.id WHERE x.k = 1;", {"prod"}},
        {"WITH c AS (SELECT 1) DELETE FROM prod.t;", {"prod"}},
        {"RENAME TABLE prod.users TO shop.x, a TO b;", {"prod", "shop"}},
        {"CREATE TABLE IF NOT EXISTS prod.t (id INT);", {"prod"}},
        {"DROP TABLE IF EXISTS a1, a2, a3, a4, a5, a6, a7, a8, a9, `prod`.`x`;", {"prod"}},
        {"ALTER TABLE t RENAME TO prod.t;", {"prod"}},
        {"ALTER TABLE t EXCHANGE PARTITION p WITH TABLE prod.x;", {"prod"}},
        {"TRUNCATE TABLE prod.t;", {"prod"}},
        {"CREATE OR REPLACE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER "
         "VIEW `prod`.`v` AS SELECT * FROM other.t;",
         {"prod"}},
        {"CREATE TRIGGER tr BEFORE INSERT ON prod.t FOR EACH ROW SET NEW.a = 1;", {"prod"}},
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER prod.tr "
         "BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1 */;",
         {"prod"}},
        // The load's own inserts fire a trigger, and a function runs wherever it is called.
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO prod.audit VALUES (1);",
         {"prod"}},
        {"DELIMITER ;;\nCREATE FUNCTION f() RETURNS INT BEGIN\n  UPDATE prod.t SET a = 1;\n  "
         "RETURN 1;\nEND;;\n",
         {"prod"}},
        {"DROP PROCEDURE IF EXISTS prod.p;", {"prod"}},
        {"CREATE EVENT prod.e ON SCHEDULE EVERY 1 DAY DO DELETE FROM t;", {"prod"}},
        {"ALTER EVENT e ON COMPLETION PRESERVE RENAME TO prod.e;", {"prod"}},
        // What a server may skip leaves what follows to count.
        {"INSERT INTO /*!99999 elsewhere */ prod.t VALUES (1);", {"prod"}},
        {"/*!99999 SELECT */ DELETE FROM prod.t;", {"prod"}},
        {"CREATE UNIQUE INDEX i ON prod.t (a);", {"prod"}},
        {"LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE prod.t;", {"prod"}},
        {"CREATE TABLE m (a INT) ENGINE=MERGE UNION=(prod.t1, t2);", {"prod"}},
        {"DROP DATABASE IF EXISTS prod;", {"prod"}},
        {"ALTER DATABASE prod CHARACTER SET utf8mb4;", {"prod"}},
        {"SET sql_mode='ANSI_QUOTES';\nINSERT INTO \"prod\".\"t\" VALUES (1);", {"prod"}},
        {"INSERT INTO a.t VALUES (1);\nINSERT INTO b.t VALUES (1);\nDELETE FROM a.t;", {"a", "b"}},
        // The file's own databases are told as such.
        {"DROP DATABASE IF EXISTS shop;\nCREATE DATABASE shop;\nUSE shop;\nINSERT INTO shop.t "
         "VALUES (1);",
         {}},

        {"INSERT INTO t SELECT * FROM prod.x;", {}},
        {"UPDATE t SET a = (SELECT b FROM prod.x WHERE prod.x.id = t.id);", {}},
        {"ALTER TABLE t ADD FOREIGN KEY (a) REFERENCES prod.p (id);", {}},
        {"CREATE TABLE t LIKE prod.x;", {}},
        {"ALTER DATABASE CHARACTER SET utf8mb4;", {}},
        {"SELECT * FROM prod.t; SELECT prod.f(1); LOCK TABLES prod.t READ;", {}},
        {"INSERT INTO `prod.t` VALUES ('INSERT INTO prod.t'); -- DELETE FROM prod.t\n", {}},
    };
    for (const auto& c : cases) {
        auto found = scan(c.sql, c.sql);
        // Only qualified_databases is compared; the text serves as its own name in the failure
        // message.
        EXPECT_EQ(found.qualified_databases, c.qualified) << c.sql;
    }
}

// Four findings are told apart. account_statement covers users, roles, grants and passwords, and
// settings_statement covers global or persisted SET. dynamic_statement covers PREPARE, EXECUTE and
// CALL. unconfined_statement covers what may act beyond the load: running settings, running
// dynamic SQL, and DATA or INDEX DIRECTORY.
TEST(SqlScan, TellsStatementsOnAccountsSettingsAndUnknownTargets) {
    struct Case {
        std::string sql;
        std::string account;
        std::string settings;
        std::string dynamic;
        // Each expected string is empty when that finding should stay empty.
        std::string unconfined;
    };
    // A stored procedure whose body holds PREPARE, EXECUTE and EXECUTE IMMEDIATE among handlers,
    // labels, loops and CASE, all under the ";;" delimiter. Defining it alone must report nothing,
    // since its body is stored and not run.
    const std::string procedure =
        "DELIMITER ;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE p(IN n INT)\nBEGIN\n  "
        "DECLARE EXIT HANDLER FOR SQLSTATE '42000', NOT FOUND BEGIN ROLLBACK; END;\n  lbl: "
        "LOOP\n    SET @q = CASE WHEN n > 0 THEN 'SELECT 1' ELSE 'SELECT 2' END;\n    PREPARE "
        "s FROM @q; EXECUTE s;\n    IF n > 0 THEN BEGIN EXECUTE IMMEDIATE @q; END; END IF;\n    "
        "LEAVE lbl;\n  END LOOP lbl;\n  WHILE n > 0 DO CALL other(); SET n = n - 1; END "
        "WHILE;\nEND;;\nDELIMITER ;\n";
    // Fields left out of a designated initializer stay empty and mean none expected. A bare CALL
    // reports dynamic but not unconfined. With the procedure defined, a CALL before or after it
    // reports PREPARE, the body's dynamic statement met first, as unconfined. The cases using
    // "begin" as a column alias, label or parameter check that the word opens no body, so
    // statements after the real end still count.
    const std::vector<Case> cases{
        {.sql = "CREATE USER 'backdoor'@'%' IDENTIFIED BY 'x';", .account = "CREATE USER"},
        {.sql = "create or replace user x;", .account = "create or replace user"},
        {.sql = "RENAME USER a TO b;", .account = "RENAME USER"},
        {.sql = "GRANT ALL ON *.* TO 'backdoor'@'%';", .account = "GRANT"},
        {.sql = "REVOKE ALL ON *.* FROM x;", .account = "REVOKE"},
        {.sql = "SET PASSWORD FOR root = PASSWORD('x');", .account = "SET PASSWORD"},
        {.sql = "CREATE ROLE r; DROP ROLE r;", .account = "CREATE ROLE"},
        {.sql = "SET DEFAULT ROLE r FOR x;", .account = "SET DEFAULT ROLE"},
        {.sql = "SET ROLE r;", .account = "SET ROLE"},

        {.sql = "SET GLOBAL general_log_file = '/tmp/x.pth';",
         .settings = "SET GLOBAL general_log_file",
         .unconfined = "SET GLOBAL general_log_file"},
        {.sql = "SET @@GLOBAL.general_log = 1;",
         .settings = "SET @@GLOBAL.general_log",
         .unconfined = "SET @@GLOBAL.general_log"},
        {.sql = "SET @a = 1, GLOBAL max_connections = 3;",
         .settings = "SET GLOBAL max_connections",
         .unconfined = "SET GLOBAL max_connections"},
        {.sql = "SET PERSIST_ONLY max_connections = 3;",
         .settings = "SET PERSIST_ONLY max_connections",
         .unconfined = "SET PERSIST_ONLY max_connections"},
        {.sql = "SET GLOBAL TRANSACTION ISOLATION LEVEL READ COMMITTED;",
         .settings = "SET GLOBAL TRANSACTION",
         .unconfined = "SET GLOBAL TRANSACTION"},
        // A trigger fires on the load's own inserts.
        {.sql = "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET GLOBAL general_log = 1;",
         .settings = "SET GLOBAL general_log",
         .unconfined = "SET GLOBAL general_log"},

        {.sql = "EXECUTE IMMEDIATE 'SET GLOBAL general_log_file=''/tmp/x.pth''';",
         .dynamic = "EXECUTE IMMEDIATE",
         .unconfined = "EXECUTE IMMEDIATE"},
        {.sql = "SET @q = 'SET GLOBAL general_log = 1';\nPREPARE s FROM @q;\nEXECUTE s;",
         .dynamic = "PREPARE",
         .unconfined = "PREPARE"},
        {.sql = "execute s;", .dynamic = "execute", .unconfined = "execute"},
        {.sql = "CALL p();", .dynamic = "CALL"},
        {.sql = "SET STATEMENT max_statement_time = 1 FOR EXECUTE IMMEDIATE 'x';",
         .dynamic = "EXECUTE IMMEDIATE",
         .unconfined = "EXECUTE IMMEDIATE"},
        {.sql = "DELIMITER ;;\nBEGIN NOT ATOMIC\n  DECLARE CONTINUE HANDLER FOR SQLWARNING EXECUTE "
                "IMMEDIATE 'x';\n  SELECT 1;\nEND;;\n",
         .dynamic = "EXECUTE IMMEDIATE",
         .unconfined = "EXECUTE IMMEDIATE"},
        // After a body, in the same client statement, statements run.
        {.sql = "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1; END; PREPARE s FROM 'x';;\n",
         .dynamic = "PREPARE",
         .unconfined = "PREPARE"},
        {.sql = "DELIMITER ;;\nCREATE PROCEDURE p() SELECT 1; EXECUTE IMMEDIATE 'x';;\n",
         .dynamic = "EXECUTE IMMEDIATE",
         .unconfined = "EXECUTE IMMEDIATE"},
        {.sql = "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT COUNT(*) begin FROM t; END; "
                "EXECUTE IMMEDIATE 'x';;\n",
         .dynamic = "EXECUTE IMMEDIATE",
         .unconfined = "EXECUTE IMMEDIATE"},
        {.sql = "DELIMITER ;;\nCREATE PROCEDURE p() begin: LOOP LEAVE begin; END LOOP begin; "
                "EXECUTE IMMEDIATE 'x';;\n",
         .dynamic = "EXECUTE IMMEDIATE",
         .unconfined = "EXECUTE IMMEDIATE"},
        {.sql = "DELIMITER ;;\nCREATE FUNCTION f(begin INT) RETURNS INT RETURN begin; EXECUTE "
                "IMMEDIATE 'x';;\n",
         .dynamic = "EXECUTE IMMEDIATE",
         .unconfined = "EXECUTE IMMEDIATE"},
        // Dynamic SQL in a body is stored, not run; a CALL the load runs may run it.
        {.sql = procedure},
        {.sql = procedure + "CALL p(1);\n", .dynamic = "CALL", .unconfined = "PREPARE"},
        {.sql = "CALL q();\n" + procedure, .dynamic = "CALL", .unconfined = "PREPARE"},
        {.sql = "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW FOLLOWS other CALL p();"},
        {.sql = "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO CALL p();"},
        {.sql = "CREATE PROCEDURE p() COMMENT 'x' DETERMINISTIC EXECUTE IMMEDIATE @q;"},

        {.sql = "CREATE TABLE t (id INT) ENGINE=MyISAM DATA DIRECTORY='/outside' INDEX "
                "DIRECTORY='/outside';",
         .unconfined = "DATA DIRECTORY"},
        {.sql = "CREATE TABLE t (id INT) PARTITION BY HASH(id) (PARTITION p0 INDEX DIRECTORY = "
                "'/x');",
         .unconfined = "INDEX DIRECTORY"},

        {.sql = "SHOW GRANTS; UPDATE users SET password = 'x', user = 'y';"},
        {.sql = "SET SESSION sql_log_bin = 0; SELECT @@global.max_connections;"},
        {.sql = "SELECT 'DATA DIRECTORY', 'CALL p()'; LOAD DATA INFILE 'x' INTO TABLE t;"},
        {.sql = "CREATE TABLE t (prepare INT, execute INT); SELECT prepare, execute FROM t;"},
        {.sql = "DEALLOCATE PREPARE s;"},
    };
    for (const auto& c : cases) {
        // Each text is scanned whole and byte by byte and all four findings are compared, so an
        // empty expectation also rules out a stray report.
        auto found = scan(c.sql, c.sql);
        EXPECT_EQ(found.account_statement, c.account) << c.sql;
        EXPECT_EQ(found.settings_statement, c.settings) << c.sql;
        EXPECT_EQ(found.dynamic_statement, c.dynamic) << c.sql;
        EXPECT_EQ(found.unconfined_statement, c.unconfined) << c.sql;
    }
}

TEST(SqlScan, ALineTheClientWouldCutIsAChangeOfReading) {
    // The line before the bound is read whole; the one at it the client cuts, and a command may
    // stand where it cuts.
    SqlScanner scanner;
    // The empty sql_mode sets the usual reading first, so the long line is the only change to
    // report. The trailing "-- " opens the comment line that feed_line fills.
    scanner.feed("SET sql_mode='';\n-- ");
    // 64 KiB of filler, fed a slice at a time so no string the size of the whole line is ever
    // built.
    std::string filler(64 * 1024, 'x');
    auto feed_line = [&](std::uint64_t length) {
        // The three bytes of "-- " already fed count toward the line, so length must be at least
        // 3; a smaller one would wrap the unsigned count.
        std::uint64_t left = length - 3;  // "-- "
        while (left > 0) {
            // Each piece is at most the filler's 65,536 bytes, and the last takes whatever is
            // left.
            std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
            scanner.feed(std::string_view(filler).substr(0, piece));
            left -= piece;
        }
    };
    // A line one byte under the bound, line end excluded, which the client reads whole.
    feed_line(SqlScanner::CLIENT_INPUT_LINE - 1);
    // The LF ends that line and "-- " starts the next, which feed_line then brings to exactly the
    // bound.
    scanner.feed("\n-- ");
    // findings is read before finish here, so it can be asked mid-stream; nothing has been
    // reported yet.
    EXPECT_EQ(scanner.findings().reading_change, "");
    feed_line(SqlScanner::CLIENT_INPUT_LINE);
    // The line now runs past the bound, and right after the filler stands a connect command, where
    // the client's cut would start a new line.
    scanner.feed(" connect victim 127.0.0.2\nSELECT 1;\n");
    scanner.finish();
    EXPECT_EQ(scanner.findings().reading_change,
              "a line longer than " + std::to_string(SqlScanner::CLIENT_INPUT_LINE) + " bytes");
    EXPECT_EQ(scanner.findings().client_command, "connect");
}

// selects_databases must be true where the client would run USE or CREATE or DROP of a database or
// schema, in any spelling, after comments, in versioned comments or after a delimiter. It must be
// false where those words sit in strings, identifiers, comments or inside a longer statement.
// client_command stays empty throughout.
TEST(SqlScan, FindsWhatSelectsCreatesOrDropsDatabasesAsTheClientReadsIt) {
    struct Case {
        std::string name;
        std::string sql;
        // Whether the scan should report selecting, creating or dropping a database.
        bool found;
    };
    // In "use after a custom delimiter" the delimiter is "$$", so "SELECT 1;SELECT 2" is one
    // client statement ended at "$$", and " USE b" then begins the next. In "dash-dash line inside
    // a statement", "--'" sits within the SELECT, so it opens a string that holds ";USE c;"
    // instead of a comment line. "versioned words split" joins CREATE and DATABASE across two
    // versioned comments.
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
        // Under --binary-mode the client takes its other commands for SQL, or stops at them.
        {.name = "use after a client command line", .sql = "prompt x\nuse b;\n", .found = false},
        {.name = "short use command mid-line", .sql = "SELECT 1 \\u b\n;", .found = false},
        {.name = "short use inside a versioned comment",
         .sql = "/*!40000 SELECT 1 \\u b */;",
         .found = false},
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
         .found = false},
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
        // None of these texts holds a client command, so any report of one would be a misreading.
        EXPECT_EQ(found.client_command, "") << c.name;
    }
}

// client_command holds the command that runs a program, reads another file, connects elsewhere or
// opens an editor, spelled as the file has it. The long names are found at a line's start or as a
// whole statement. The backslash forms are found outside strings, identifiers and plain comments,
// versioned comments included.
TEST(SqlScan, FindsClientCommandsThatRunProgramsOrReadFilesAsTheClientReadsThem) {
    struct Case {
        std::string name;
        std::string sql;
        std::string command;  // as the file writes it; empty: none
    };
    // 70,000 bytes, more than the 64 KiB the scan looks ahead, so a line carrying it cannot be
    // seen whole in one window.
    const std::string long_text(70'000, 'x');
    // After "delimiter ABCDEFGHIJKLMNOPQRSTUVWXYZ" the client keeps 15 letters, up to O, so
    // "SELECT 1ABCDEFGHIJKLMNO" ends there and "system" opens the next line. With "\d" no
    // delimiter is set, the SELECT line never ends, and "system" falls inside it. "edit" alone is
    // a command, while "edit x;" with an argument is SQL.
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
        {.name = "after a short delimiter command, which sets none",
         .sql = "\\d ABCDEFGHIJKLMNO\nSELECT 1ABCDEFGHIJKLMNO\nsystem touch f\n",
         .command = ""},
        {.name = "a command line longer than the look-ahead",
         .sql = "SELECT 1;\nsystem touch " + long_text + "\n",
         .command = "system"},
        {.name = "CR LF lines", .sql = "SELECT 1;\r\nsystem touch f\r\n", .command = "system"},
        {.name = "after an old named command, now SQL",
         .sql = "prompt x \\! touch f\nSELECT 1;\n",
         .command = "\\!"},
        {.name = "the old client's Latin-1 reading of the names",
         .sql = "SELECT 1;\n\xE7onnect shop 127.0.0.2\n",
         .command = "\xE7onnect"},
        {.name = "the old client's Latin-1 reading, system",
         .sql = "SELECT 1;\ns\xDDstem touch f\n",
         .command = "s\xDDstem"},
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
        {.name = "edit command, CR LF", .sql = "SELECT 1;\r\nedit\r\n", .command = "edit"},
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
        // Only client_command is compared, against the file's own spelling, so a case-folded
        // report such as "system" for "SYSTEM" would fail.
        EXPECT_EQ(found.client_command, c.command) << c.name;
    }
}

// The delimiter is taken as the client takes it. Its argument ends at the first blank even on a
// line longer than the look-ahead, it is cut to 15 bytes, and the short \d form sets none at all.
TEST(SqlScan, AppliesDelimitersAsTheClientDoes) {
    // 70,000 bytes, beyond the 64 KiB look-ahead, placed after the delimiter's argument on the
    // same line.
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
        {.name = "a short delimiter command, which sets none",
         .sql = "\\d $$\nSELECT 1$$USE b$$\n",
         .found = false},
        {.name = "the cut delimiter ends the statement before the rest",
         .sql =
             "delimiter ABCDEFGHIJKLMNOPQRSTUVWXYZ\nSELECT 'x' ABCDEFGHIJKLMNOPQRSTUVWXYZUSE b;\n",
         .found = false},
    };
    // In the last case, the cut delimiter ABCDEFGHIJKLMNO ends "SELECT 'x' ". The rest,
    // "PQRSTUVWXYZUSE b;", becomes a statement beginning with those letters, so USE b is not at a
    // statement's start and nothing is selected.
    for (const auto& c : cases) EXPECT_EQ(scan(c.sql, c.name).selects_databases, c.found) << c.name;
}

// Feeds consecutive slices of piece bytes. The last is shorter when the size is not a multiple,
// since substr stops at the end. piece must not be 0, or the loop never advances.
SqlFindings scan_in_pieces(std::string_view sql, std::size_t piece) {
    SqlScanner scanner;
    for (std::size_t at = 0; at < sql.size(); at += piece) scanner.feed(sql.substr(at, piece));
    scanner.finish();
    return scanner.findings();
}

// Feeds the text in exactly two pieces cut at byte at. at must not pass the size, or substr throws
// std::out_of_range.
SqlFindings scan_split(std::string_view sql, std::size_t at) {
    SqlScanner scanner;
    scanner.feed(sql.substr(0, at));
    scanner.feed(sql.substr(at));
    scanner.finish();
    return scanner.findings();
}

// What a text finds where it holds "USE b", a command or a statement, to check beside the
// findings being the same in every feeding.
struct Reading {
    std::string name;
    std::string sql;
    // Whether "USE b" in the text is read as a statement of its own.
    bool selects = false;
    std::string command;
    // Expected server_statement.
    std::string statement;
    std::string dynamic;
    std::string unconfined;
};

// Checks the five findings a Reading names against one scan. Pieces and splits are compared with
// the whole-text findings separately, as entire structs.
void expect_reading(const Reading& c, const SqlFindings& found) {
    EXPECT_EQ(found.selects_databases, c.selects) << c.name;
    EXPECT_EQ(found.client_command, c.command) << c.name;
    EXPECT_EQ(found.server_statement, c.statement) << c.name;
    EXPECT_EQ(found.dynamic_statement, c.dynamic) << c.name;
    EXPECT_EQ(found.unconfined_statement, c.unconfined) << c.name;
}

// The rows of an INSERT are read without a token per value, and quoted text many bytes at a
// time: whatever the pieces the text comes in, and wherever a quote, an escape, a comment's
// opener or the delimiter falls among them, the findings are those of the text fed whole.
TEST(SqlScan, ReadsTheSameWhateverThePiecesItIsFed) {
    using namespace std::string_literals;
    // Ten values, so what follows lies past the statement's tenth token, the place cases such as
    // "INTO OUTFILE after ten tokens" and "GRANT among rows" probe.
    const std::string rows = "INSERT INTO t VALUES (1,2,3,4,5,6,7,8,9,10";
    // In "a digit for the delimiter" the values skip 5 so no number ends the statement early. The
    // 5 of 125 then ends it, "USE b" begins the next statement, and the last 5 closes that one. In
    // "an escaped quote" each backslash keeps its quote inside the string, which closes only at
    // the final quote, so USE b never stands alone.
    const std::vector<Reading> cases{
        {.name = "an escaped quote", .sql = "INSERT INTO t VALUES (1,'a\\'; USE b; \\'');\n"},
        {.name = "an even run of backslashes",
         .sql = "INSERT INTO t VALUES (1,'a\\\\');USE b;\n",
         .selects = true},
        {.name = "a doubled quote", .sql = "INSERT INTO t VALUES (1,'a''; USE b; ''');\n"},
        {.name = "a doubled double quote",
         .sql = "INSERT INTO t VALUES (1,\"a\"\"; USE b; \"\"\");\n"},
        {.name = "a backslash in backticks", .sql = "SELECT `a\\`;USE b;\n", .selects = true},
        {.name = "rows of every kind of value",
         .sql = rows + "),(11,'x\\'y',-12.5e3,NULL,_binary 'z',0x41,\"q\",`c`);USE b;\n",
         .selects = true},
        {.name = "a line comment among rows", .sql = rows + ") -- ;USE b;\n,(11);\n"},
        {.name = "a hash comment among rows", .sql = rows + ")# ;USE b;\n;\n"},
        {.name = "a block comment among rows", .sql = rows + ")/* ;USE b; */;\n"},
        {.name = "a versioned comment among rows",
         .sql = rows + ")/*!40000 ;USE b*/;\n",
         .selects = true},
        {.name = "dashes that open no comment",
         .sql = rows + ",-1,--2,- -3);USE b;\n",
         .selects = true},
        {.name = "a digit for the delimiter",
         .sql = "DELIMITER 5\nINSERT INTO t VALUES (1,2,3,4,6,7,8,9,10,11,125USE b5\n",
         .selects = true},
        {.name = "a delimiter of word characters",
         .sql = "DELIMITER $$\n" + rows + ",a$$USE b$$\n",
         .selects = true},
        {.name = "a semicolon among rows under another delimiter",
         .sql = "DELIMITER ;;\n" + rows + "); USE b;;\n",
         .selects = true},
        {.name = "INTO OUTFILE after ten tokens",
         .sql = "SELECT 1,2,3,4,5,6,7,8,9,10 INTO OUTFILE '/x';\n",
         .statement = "INTO OUTFILE"},
        {.name = "GRANT among rows", .sql = rows + ",GRANT);\n", .statement = "GRANT"},
        {.name = "CALL among rows",
         .sql = "SELECT 1,2,3,4,5,6,7,8,9,10, CALL p();\n",
         .dynamic = "CALL"},
        {.name = "DATA DIRECTORY among rows",
         .sql = rows + ") DATA DIRECTORY='/x';\n",
         .unconfined = "DATA DIRECTORY"},
        {.name = "a SET among rows",
         .sql = rows + ") SET GLOBAL x = 1;\n",
         .statement = "SET GLOBAL x",
         .unconfined = "SET GLOBAL x"},
        {.name = "a short command among rows", .sql = rows + ") \\! x\n;\n", .command = "\\!"},
        {.name = "a DELIMITER line inside a row's string",
         .sql = rows + ",'a\nDELIMITER $$\n');\nSELECT 1$$USE b$$\n"},
        {.name = "a NUL line among rows", .sql = rows + "\n\0'\n);USE b;\n';\n"s},
        {.name = "CR LF among rows", .sql = rows + ",'a\r\n'\r\n);\r\nUSE b;\r\n", .selects = true},
        {.name = "a latin1 blank among rows",
         .sql = "\\C latin1\n" + rows + ",a\xA0" + "b);USE b;\n",
         .selects = true},
        {.name = "rows that a reading the file leaves open reads otherwise",
         .sql = "SET sql_mode=@m;\n" + rows + ",'a\\');USE b;\n",
         .selects = true},
        {.name = "rows under ANSI quotes",
         .sql = "SET sql_mode='ANSI_QUOTES';\n" + rows + ",\"a\\\");USE b;\n",
         .selects = true},
        {.name = "a stored body's rows",
         .sql = "DELIMITER ;;\nCREATE PROCEDURE p() INSERT INTO t VALUES (1,2,3,4,5,6,7,8,9,10); "
                "USE b;;\n",
         .selects = true},
    };
    for (const auto& c : cases) {
        // The whole-text reading is checked against the expectations once; every other feeding
        // only has to equal it.
        auto whole = scan_whole(c.sql);
        expect_reading(c, whole);
        // Pieces of 1, 3 and 7 bytes place cuts at every position modulo 16 over a long enough
        // text, and 16 matches the compare width itself.
        for (std::size_t piece : {1, 2, 3, 7, 16})
            EXPECT_EQ(scan_in_pieces(c.sql, piece), whole) << c.name << ", pieces of " << piece;
        // Every two-piece split is tried, so each byte in turn becomes the first of the second
        // piece; this costs a full scan per byte.
        for (std::size_t at = 1; at < c.sql.size(); ++at)
            EXPECT_EQ(scan_split(c.sql, at), whole) << c.name << ", split at " << at;
    }
}

// Long quoted text and long words, with what decides their reading at the edges of the 64 KiB
// the scan looks ahead, and of the 16 bytes it compares at once.
TEST(SqlScan, ReadsLongTextTheSameAcrossTheEdgesOfItsPieces) {
    // The head, filled up to `offset`, so that the tail begins there.
    auto padded = [](const std::string& head, std::size_t offset, char fill,
                     const std::string& tail) {
        // offset must not be less than head's size, or the unsigned subtraction wraps to a huge
        // count.
        return head + std::string(offset - head.size(), fill) + tail;
    };
    // An INSERT whose tenth value opens a string, so the padding sits inside quotes.
    const std::string insert = "INSERT INTO t VALUES (1,2,3,4,5,6,7,8,9,'";
    std::vector<std::pair<Reading, std::size_t>> cases;
    // The offsets sit one byte before, at and after 65,536, at 15 and 16 past it, then before, at
    // and 16 past 131,072. Each puts the deciding bytes on an edge of the window or of a 16-byte
    // compare.
    for (std::size_t offset : {65'535, 65'536, 65'537, 65'551, 65'552, 131'071, 131'072, 131'088}) {
        auto at = [&](const std::string& name) { return name + " at " + std::to_string(offset); };
        // For "a DELIMITER line" the head is padded to offset - 1, so the LF ending the comment
        // line sits just before offset and DELIMITER starts at it. "a backslash before a line
        // feed" checks that an escaped LF stays in the string, so the quote after it closes.
        const std::vector<Reading> shapes{
            {.name = at("an escaped quote"),
             .sql = padded(insert, offset, 'x', "\\'; USE b; \\'');\n")},
            {.name = at("a doubled quote"),
             .sql = padded(insert, offset, 'x', "''; USE b; ''');\n")},
            {.name = at("an even run of backslashes"),
             .sql = padded(insert, offset, 'x', "\\\\');USE b;\n"),
             .selects = true},
            {.name = at("a backslash before a line feed"),
             .sql = padded(insert, offset, 'x', "\\\n');USE b;\n"),
             .selects = true},
            {.name = at("a DELIMITER line"),
             .sql =
                 padded("SELECT 1;\n-- ", offset - 1, 'x', "\nDELIMITER $$\nSELECT 1$$USE b$$\n"),
             .selects = true},
            {.name = at("a comment's opener"),
             .sql = padded("SELECT 1 ", offset, ' ', "/* ;USE b; */;\n")},
            {.name = at("a long word's end"),
             .sql = padded("INSERT INTO t VALUES (1,2,3,4,5,6,7,8,9,0x", offset, 'A', ");USE b;\n"),
             .selects = true},
            {.name = at("a short command after a long string"),
             .sql = padded(insert, offset, 'x', "') \\! x\n;\n"),
             .command = "\\!"},
        };
        // Each shape keeps its offset so the splits below can centre on it.
        for (const auto& shape : shapes) cases.emplace_back(shape, offset);
    }
    for (const auto& [c, offset] : cases) {
        auto whole = scan_whole(c.sql);
        expect_reading(c, whole);
        // Pieces of 4096 bytes and around 65,536 bytes align with, or just miss, the look-ahead
        // window, so deciding bytes fall at a piece edge as well as a window edge.
        for (std::size_t piece : {1, 3, 7, 4096, 65'535, 65'536, 65'537})
            EXPECT_EQ(scan_in_pieces(c.sql, piece), whole) << c.name << ", pieces of " << piece;
        // Seven splits, from three bytes before the offset to three after, cut through the escape,
        // quote, delimiter or comment opener that starts there.
        for (std::size_t at = offset - 3; at <= offset + 3; ++at)
            EXPECT_EQ(scan_split(c.sql, at), whole) << c.name << ", split at " << at;
    }
}

// scan_sql takes an open file and returns findings or an error. The two files of about six million
// bytes, over ninety 64 KiB windows, differ only in a real USE b at the end.
TEST(SqlScan, ReadsAFileFarLargerThanItsWindow) {
    test::TempDir dir;
    // Long lines of string data, then the statement that must still be seen.
    std::string row =
        "INSERT INTO t VALUES ('" + std::string(300'000, 'x') + "\\'; USE b; \\r');\n";
    // Twenty rows of 300,041 bytes each. The doubled backslashes make \' in the SQL, so each
    // string runs through "; USE b; " and closes only after the \r, and clean.sql selects nothing.
    std::string sql;
    for (int i = 0; i < 20; ++i) sql += row;
    test::write_file(dir / "clean.sql", sql);
    test::write_file(dir / "tail.sql", sql + "USE b;\n");
    // Each pair gives a file name and whether a database should be found: false for the rows
    // alone, true once the trailing USE b is added.
    for (auto [name, expected] : {std::pair{"clean.sql", false}, std::pair{"tail.sql", true}}) {
        auto file = platform::FileHandle::open_for_reading(dir / name);
        // ASSERT ends this test if the file cannot be opened, since the dereference below needs a
        // value.
        ASSERT_TRUE(file.has_value());
        auto found = scan_sql(*file);
        // On failure the scan's error is printed with the message, and the check of its findings
        // is skipped.
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found->selects_databases, expected) << name;
    }
}

}  // namespace
}  // namespace tarnwick::services
