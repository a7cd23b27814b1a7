/*
 * Checks DumpEnding, which is fed a dump in pieces and, after finish, answers two questions. The
 * first is whether a file that opens with a dump header was cut short, meaning its last non-blank
 * line is not the completion line. The second is whether text follows that line. Feeding the whole
 * text and feeding it a byte at a time must agree, so no answer may depend on where the pieces
 * split.
 */
#include "services/database/dump_ending.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::services {
namespace {

// This optional line may come before the header. Without a header after it, the file is not
// judged.
const std::string SANDBOX = "/*M!999999\\- enable the sandbox mode */ \n";
const std::string MARIADB =
    "-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu\n";
const std::string MYSQL = "-- MySQL dump 10.13  Distrib 8.0.36, for Win64 (x86_64)\n";
const std::string BODY =
    "--\n-- Table structure for table `t`\n--\n\nCREATE TABLE `t` (`a` int);\n"
    "INSERT INTO `t` VALUES (1),(2);\n/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n\n";
const std::string DONE = "-- Dump completed on 2026-12-16 11:43:17\n";

TEST(DumpEnding, ADumpIsCutShortUnlessItsLastLineIsTheCompletionLine) {
    struct Case {
        std::string name;
        std::string text;
        bool cut_short;
        bool text_after_end = false;
    };
    // Only a file whose first line, after a byte-order mark or the sandbox line, is a dump header
    // is judged. Other files, including one that names the header on a later line and an empty
    // one, are never cut short. Blank lines, spaces and CR LF after the completion line are
    // ignored, but other text after it counts as cut short and sets text_after_end.
    const std::vector<Case> cases{
        {"mariadb whole", SANDBOX + MARIADB + BODY + DONE, false},
        {"mariadb without its sandbox line", MARIADB + BODY + DONE, false},
        {"mysql whole, no date, no last line end", MYSQL + BODY + "-- Dump completed", false},
        {"blank lines and \\r\\n after it", MYSQL + BODY + "-- Dump completed on 2026\r\n\r\n  \n",
         false},
        {"a byte-order mark first", "\xEF\xBB\xBF" + MYSQL + BODY + DONE, false},
        {"cut at a statement end", SANDBOX + MARIADB + BODY, true},
        {"cut inside the last line", SANDBOX + MARIADB + BODY + "-- Dump comp", true},
        {"cut inside a statement", MARIADB + "CREATE TABLE `t` (`a", true},
        {"the header alone, no line end", MYSQL.substr(0, MYSQL.size() - 1), true},
        {"a byte-order mark, then cut", "\xEF\xBB\xBF" + MYSQL + BODY, true},
        {"statements after the completion line", MYSQL + BODY + DONE + "DROP TABLE t;\n", true,
         true},
        {"a comment after it, no line end", MARIADB + BODY + DONE + "\n-- mine", true, true},
        {"another tool's file", BODY, false},
        {"another tool's file naming the header later", "-- my export\n" + MYSQL + BODY, false},
        {"the sandbox line, then no header", SANDBOX + BODY, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        DumpEnding whole;
        whole.feed(c.text);
        whole.finish();
        EXPECT_EQ(whole.cut_short(), c.cut_short) << c.name;
        EXPECT_EQ(whole.text_after_end(), c.text_after_end) << c.name;
        // Fed a byte at a time, the answer is the same.
        DumpEnding bytewise;
        // Each piece is one byte, so every possible seam between bytes is exercised.
        for (char byte : c.text) bytewise.feed(std::string_view(&byte, 1));
        bytewise.finish();
        EXPECT_EQ(bytewise.cut_short(), c.cut_short) << c.name << " (a byte at a time)";
        EXPECT_EQ(bytewise.text_after_end(), c.text_after_end) << c.name << " (a byte at a time)";
    }
}

TEST(DumpEnding, OnlyALineThatStartsWithTheCompletionTextEndsTheDump) {
    for (bool completed : {false, true}) {
        DumpEnding ending;
        ending.feed(MYSQL);
        // A 1 MiB unfinished INSERT carries the completion text inside its string on the same
        // line. Only a line that starts with that text counts, so without DONE the dump is cut
        // short.
        ending.feed("INSERT INTO t VALUES ('" + std::string(1 << 20, 'x'));
        ending.feed("-- Dump completed');\n");
        if (completed) ending.feed(DONE);
        ending.finish();
        EXPECT_EQ(ending.cut_short(), !completed);
    }
}

}  // namespace
}  // namespace tarnwick::services
