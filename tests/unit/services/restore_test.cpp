/*
 * Tests restore_database and its helpers: the inflated copy's name beside a .gz backup, the
 * database-name check for a raw restore, the ensure statement, how a path's backup kind is told,
 * and the refusals a dump meets before any client runs. RecordingClient puts a mysql script first
 * on PATH. The script appends its stdin's path and then stdin itself to load.log, so the log shows
 * whether a load ran and what it was fed. Many cases run both plain and gzipped and must end
 * alike. Tests also check that no .part file or inflated copy is left behind, and that the backup
 * is unchanged.
 */
#include "services/database/restore.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "services/database/dump_ending.h"
#include "services/database/gunzip.h"
#include "services/database/inflated_copy.h"
#include "services/database/raw_restore.h"
#include "services/database/sql_scan.h"
#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

TEST(Restore, DerivesTheInflatedCopysNamesWhichNeverLookLikeABackup) {
    struct Case {
        std::string backup;
        std::string inflated;
    };
    // Trailing .gz endings are stripped, both from shop.gz.gz. Other endings, spaces and a name
    // without a folder are kept as they are.
    const std::vector<Case> cases{
        {"/b/shop_1.sql.gz", "/b/shop_1.sql"},
        {"/b/shop.gz.gz", "/b/shop"},
        {"/b/my dump.tar.sql.gz", "/b/my dump.tar.sql"},
        {"shop.sql.gz", "shop.sql"},
    };
    for (const auto& c : cases) EXPECT_EQ(inflated_file_path(c.backup), c.inflated);
    struct Name {
        std::string name;
        bool ours;
    };
    // Only the backup's inflated name followed by the program's marker, a six-character tag and
    // .part counts as its own. A bare .part, a numbered copy, another backup's name, a name
    // keeping .gz, or any further ending belongs to someone else.
    const std::vector<Name> names{
        {"shop_1.sql.tarnwick-a1B2c3.part", true},
        {"shop_1.sql.part", false},
        {"shop_1 (2).sql.part", false},
        {"shop_1.sql", false},
        {"shop_2.sql.tarnwick-a1B2c3.part", false},
        {"shop_1.sql.gz.tarnwick-a1B2c3.part", false},
        {"shop_1.sql.tarnwick-a1B2c3.part.bak", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(is_inflated_copy_name("/b/shop_1.sql.gz", n.name), n.ours) << n.name;
    // A temporary copy's name needs exactly six letters or digits after the prefix; five, an added
    // ending or a dot among them fail.
    EXPECT_TRUE(is_temporary_copy_name("tarnwick-inflated-a1B2c3"));
    EXPECT_FALSE(is_temporary_copy_name("tarnwick-inflated-a1B2c"));
    EXPECT_FALSE(is_temporary_copy_name("tarnwick-inflated-a1B2c3.sql"));
    EXPECT_FALSE(is_temporary_copy_name("tarnwick-inflated-a1B2.3"));
}

TEST(Restore, ChecksTheDatabaseNameOfARawRestore) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Names holding a slash, backslash, colon or NUL are refused, as are the empty name, . and ..;
    // three dots are accepted. The length-3 constructor keeps the NUL inside the name, which a
    // plain literal would stop at.
    const std::vector<Case> cases{
        {"shop", true},    {"shop copy", true}, {"sh.op", true}, {"...", true},
        {"", false},       {".", false},        {"..", false},   {"a/b", false},
        {"../etc", false}, {"a\\b", false},     {"C:", false},   {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        auto checked = check_raw_database_name(c.name);
        EXPECT_EQ(checked.has_value(), c.ok) << c.name;
        if (!c.ok) {
            // The error repeats the name exactly as given, even when it is empty.
            EXPECT_EQ(checked.error(), "Invalid database name for a raw restore: " + c.name);
        }
    }
}

TEST(Restore, QuotesTheNameInTheEnsureStatementAndJoinsTheTargetFolder) {
    EXPECT_EQ(ensure_statement("shop"), "CREATE DATABASE IF NOT EXISTS `shop`;");
    // Each backtick in the name is doubled inside the quoting pair: a`b`` becomes a``b```` before
    // the closing backtick.
    EXPECT_EQ(ensure_statement("a`b``"), "CREATE DATABASE IF NOT EXISTS `a``b`````;");
    EXPECT_EQ(raw_target_folder("/var/lib/mysql", "shop"), "/var/lib/mysql/shop");
    // A trailing slash on the data path does not give a doubled separator.
    EXPECT_EQ(raw_target_folder("/var/lib/mysql/", "shop"), "/var/lib/mysql/shop");
}

TEST(Restore, TellsTheKindOfBackupFromThePath) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "raw.gz");
    // An existing folder is a raw backup even when its name ends in .gz.
    EXPECT_EQ(backup_kind((dir / "raw.gz").string()), BackupKind::raw_folder);
    EXPECT_EQ(backup_kind((dir / "missing.sql.gz").string()), BackupKind::compressed_dump);
    // The .gz check is case-sensitive, so upper-case .GZ is read as a plain dump. Files need not
    // exist to be classed.
    EXPECT_EQ(backup_kind((dir / "upper.sql.GZ").string()), BackupKind::sql_dump);
    EXPECT_EQ(backup_kind((dir / "missing").string()), BackupKind::sql_dump);
}

TEST(Restore, RawRestoreRefusesBeforeCopyingAnything) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "backup");
    test::write_file(dir / "backup" / "t.ibd", "x");
    std::filesystem::create_directory(dir / "data");
    ConnectionValues connection{"127.0.0.1", 1, "nobody", ""};
    // No server answers on port 1, so both refusals here come from checks that need no server.
    auto no_data_path = restore_database(connection, "shop", (dir / "backup").string(), "");
    EXPECT_EQ(no_data_path.error(), "MySQL Data Path is not configured in settings.");
    auto bad_name =
        restore_database(connection, "..", (dir / "backup").string(), (dir / "data").string());
    EXPECT_EQ(bad_name.error(), "Invalid database name for a raw restore: ..");
    // Neither refused call puts anything into the data folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "data"));
}

// A client that records the file it is fed and succeeds, so the inflated file can be seen.
class RecordingClient : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "bin");
        // readlink on fd 0 writes the path of the file the client was fed, so tests can see which
        // copy was loaded. Runs exiting early write nothing, so load.log exists only once a load
        // starts.
        std::string log = (dir_ / "load.log").string();
        // The ensure run and the question for the client's switch are not loads.
        test::write_script(dir_ / "bin" / "mysql",
                           "case \"$*\" in *' -e '*|*--help*) exit 0;; esac\n"
                           "readlink /proc/self/fd/0 >> '" +
                               log + "'\ncat >> '" + log + "'\n");
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    // gzip -n leaves out the name and time, so the bytes depend only on the content. The paths go
    // in as sh positional arguments so spaces in names survive.
    void gzip_into(const std::string& name, const std::string& content) {
        test::write_file(dir_ / "plain", content);
        auto gz = platform::run_tool("sh", {"-c", "gzip -n -c \"$1\" > \"$2\"", "sh",
                                            (dir_ / "plain").string(), (dir_ / name).string()});
        // A failed gzip stops the test, so no case runs against a missing or partial file.
        ASSERT_TRUE(gz && gz->exit_code == 0);
        std::filesystem::remove(dir_ / "plain");
    }

    // Restores into shop with the default scope and no data path, which only a raw restore would
    // need.
    std::expected<std::string, std::string> restore(const std::string& name) {
        return restore_database({"127.0.0.1", 1, "u", ""}, "shop", (dir_ / name).string(), "");
    }

    test::TempDir dir_;
    std::string saved_path_;
};

TEST_F(RecordingClient, InflatesBesideTheBackupUnderAFreeNameAndRemovesOnlyThatFile) {
    gzip_into("shop_1.sql.gz", "SELECT 1;\n");
    // These files sit where a careless inflation might write or clean up, and each must come
    // through untouched.
    test::write_file(dir_ / "shop_1.sql", "a backup of the same name");
    test::write_file(dir_ / "shop_1.sql.part", "someone else's file");
    test::write_file(dir_ / "precious", "a file of the user's");
    // The link is named like a numbered copy and points at precious, so writing through it or
    // removing its target would change the user's file.
    std::filesystem::create_symlink(dir_ / "precious", dir_ / "shop_1 (2).sql.part");

    auto restored = restore("shop_1.sql.gz");
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(*restored, "Restore of shop completed successfully.");
    auto log = test::read_file(dir_ / "load.log");
    // The log's first line is the path the client read from, which must sit beside the backup and
    // carry the program's copy name.
    auto loaded = std::filesystem::path(log.substr(0, log.find('\n')));
    EXPECT_EQ(loaded.parent_path(), dir_.path());
    EXPECT_TRUE(
        is_inflated_copy_name((dir_ / "shop_1.sql.gz").string(), loaded.filename().string()))
        << loaded;
    // Everything after that line is the inflated text, fed whole.
    EXPECT_EQ(log.substr(log.find('\n') + 1), "SELECT 1;\n");
    EXPECT_EQ(test::read_file(dir_ / "shop_1.sql"), "a backup of the same name");
    EXPECT_EQ(test::read_file(dir_ / "shop_1.sql.part"), "someone else's file");
    EXPECT_EQ(test::read_file(dir_ / "precious"), "a file of the user's");
    // Only the copy the restore made is gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(loaded));
}

TEST_F(RecordingClient, ADumpCutShortIsRefusedBeforeTheClientStarts) {
    // The MariaDB dump header holds the file to ending with its completion line. The sandbox line
    // before the header is kept out of what the client receives.
    const std::string head =
        "/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump 10.19  Distrib 10.11.19\n"
        "CREATE TABLE t (a INT);\nINSERT INTO t VALUES (1);\n";
    struct Case {
        std::string name;
        std::string text;
        bool refused;
        // Refused cases share the incomplete-dump text unless they give another.
        std::string_view error = INCOMPLETE_DUMP_TEXT;
    };
    const std::string done = "-- Dump completed on 2026-12-16 11:43:17\n";
    // Each case is tried plain and gzipped. Text after the completion line is refused, as is a
    // missing completion line. A file without the header, like other tool.sql, is not held to that
    // rule.
    const std::vector<Case> cases{
        {"cut.sql", head, true},
        {"cut.sql.gz", head, true},
        {"added to.sql", head + done + "DROP DATABASE shop;\n", true, TEXT_AFTER_DUMP_END_TEXT},
        {"added to.sql.gz", head + done + "DROP DATABASE shop;\n", true, TEXT_AFTER_DUMP_END_TEXT},
        {"whole.sql", head + "-- Dump completed on 2026-12-16 11:43:17\n", false},
        {"whole.sql.gz", head + "-- Dump completed on 2026-12-16 11:43:17\n", false},
        {"other tool.sql", "CREATE TABLE t (a INT);\n", false},
    };
    for (const auto& c : cases) {
        if (c.name.ends_with(".gz"))
            gzip_into(c.name, c.text);
        else
            test::write_file(dir_ / c.name, c.text);
        // Removing the log first lets its absence prove the client never started for a refused
        // case.
        std::filesystem::remove(dir_ / "load.log");
        auto restored = restore(c.name);
        if (c.refused) {
            ASSERT_FALSE(restored.has_value()) << c.name;
            EXPECT_EQ(restored.error(), c.error) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir_ / "load.log")) << c.name;
        } else {
            ASSERT_TRUE(restored.has_value()) << c.name << ": " << restored.error();
            // Fed from after mariadb-dump's sandbox line, to its end.
            std::string fed = test::read_file(dir_ / "load.log");
            // sandbox_line_length gives the length of the leading sandbox line. The fed text must
            // end with the rest of the dump, after the log's path line.
            std::string expected = c.text.substr(sandbox_line_length(c.text));
            EXPECT_TRUE(fed.ends_with("\n" + expected)) << c.name << ": " << fed;
            EXPECT_EQ(fed.find("sandbox mode"), std::string::npos) << c.name;
        }
    }
    // No temporary .part file survives any case, whether refused or loaded.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

TEST_F(RecordingClient, EachScopeRefusesWhatItCannotLetThroughBeforeTheClientStarts) {
    // The suffixes end each refusal by scope: verified for checking scopes, unconfined where the
    // system cannot confine the check, and not_own for a backup the program did not make.
    const std::string verified = " and was not verified";
    const std::string unconfined = " and was not verified: this system cannot confine the check";
    const std::string not_own = ", which no backup of this program holds, and was not restored";
    struct Case {
        std::string sql;
        std::string private_server;  // the refusal; empty: loaded
        std::string unconfined_server;
        std::string target_only;
        std::string own_backup;
    };
    // More databases than the scan keeps, its own or written by name, then one it never made.
    std::string own_then_prod;
    // Each loop writes 1000 databases, and prod makes 1001 names in all, one more than the
    // refusal's 1000.
    std::string written_then_prod;
    for (int i = 0; i < 1000; ++i) {
        own_then_prod += fmt::format("CREATE DATABASE d{0};\nINSERT INTO d{0}.t VALUES (1);\n", i);
        written_then_prod += fmt::format("INSERT INTO d{}.t VALUES (1);\n", i);
    }
    own_then_prod += "INSERT INTO prod.t VALUES (1);\n";
    written_then_prod += "INSERT INTO prod.t VALUES (1);\n";
    const std::string too_many =
        "The backup names more than 1000 databases, more than the program follows, and was not ";
    // A private server refuses only SET GLOBAL general_log_file and SET PASSWORD; an unconfined
    // one also refuses dynamic SQL and DATA DIRECTORY. target_only refuses each statement shown,
    // outside a stored procedure, plus any other database and any the file creates. own_backup
    // refuses the same statements except DATA DIRECTORY and CREATE EVENT, and any database the
    // file does not create.
    const std::vector<Case> cases{
        {own_then_prod, "", "", std::string(SELECTS_DATABASES_TEXT), too_many + "restored"},
        {written_then_prod, "", "", too_many + "verified", too_many + "restored"},
        {"EXECUTE IMMEDIATE 'SET GLOBAL general_log_file=''/tmp/x.pth''';\n", "",
         "The backup holds the statement EXECUTE IMMEDIATE" + unconfined,
         "The backup holds the statement EXECUTE IMMEDIATE" + verified,
         "The backup holds the statement EXECUTE IMMEDIATE" + not_own},
        {"SET @q = 'SELECT 1';\nPREPARE s FROM @q;\nEXECUTE s;\n", "",
         "The backup holds the statement PREPARE" + unconfined,
         "The backup holds the statement PREPARE" + verified,
         "The backup holds the statement PREPARE" + not_own},
        {"SET GLOBAL general_log_file = '/tmp/x.pth';\n",
         "The backup holds the statement SET GLOBAL general_log_file" + verified,
         "The backup holds the statement SET GLOBAL general_log_file" + unconfined,
         "The backup holds the statement SET GLOBAL general_log_file" + verified,
         "The backup holds the statement SET GLOBAL general_log_file" + not_own},
        {"CREATE TABLE t (id INT) DATA DIRECTORY = '/tmp/outside';\n", "",
         "The backup holds the statement DATA DIRECTORY" + unconfined,
         "The backup holds the statement DATA DIRECTORY" + verified, ""},
        {"CALL p();\n", "", "", "The backup holds the statement CALL" + verified,
         "The backup holds the statement CALL" + not_own},
        {"SET PASSWORD FOR root = PASSWORD('x');\n",
         "The backup holds the statement SET PASSWORD" + verified,
         "The backup holds the statement SET PASSWORD" + verified,
         "The backup holds the statement SET PASSWORD" + verified,
         "The backup holds the statement SET PASSWORD" + not_own},
        {"INSERT INTO prod.t VALUES (1);\n", "", "",
         "The backup writes to the database prod outside the sandbox" + verified,
         "The backup writes to the database prod, which is not its own, and was not restored"},
        // The target, and a database the file creates itself, are its own.
        {"INSERT INTO shop.t VALUES (1);\n", "", "", "", ""},
        {"CREATE DATABASE other;\nINSERT INTO other.t VALUES (1);\n", "", "",
         std::string(SELECTS_DATABASES_TEXT), ""},
        // Dynamic SQL a procedure stores refuses nothing.
        {"DELIMITER ;;\nCREATE PROCEDURE p() BEGIN PREPARE s FROM @q; EXECUTE s; END;;\n", "", "",
         "", ""},
        // Unless an event may run it: the live server's scheduler would, before the sandbox goes.
        {"CREATE EVENT e ON SCHEDULE AT CURRENT_TIMESTAMP DO CALL p();\nDELIMITER ;;\nCREATE "
         "PROCEDURE p() BEGIN PREPARE s FROM @q; EXECUTE s; END;;\n",
         "", "", "The backup holds the statement CREATE EVENT" + verified, ""},
    };
    // Member pointers pick, for each scope, the column of Case that holds its expected outcome, so
    // one row serves all four scopes.
    const std::vector<std::pair<LoadScope, std::string Case::*>> scopes{
        {LoadScope::private_server, &Case::private_server},
        {LoadScope::unconfined_private_server, &Case::unconfined_server},
        {LoadScope::target_only, &Case::target_only},
        {LoadScope::own_backup, &Case::own_backup},
    };
    for (const auto& c : cases) {
        test::write_file(dir_ / "backup.sql", c.sql);
        for (const auto& [scope, refusal] : scopes) {
            std::filesystem::remove(dir_ / "load.log");
            auto restored = restore_database({"127.0.0.1", 1, "u", ""}, "shop",
                                             (dir_ / "backup.sql").string(), "", scope);
            SCOPED_TRACE(c.sql + " as " + std::to_string(static_cast<int>(scope)));
            // An empty column means the load must go through and reach the client.
            if ((c.*refusal).empty()) {
                EXPECT_TRUE(restored.has_value()) << restored.error();
                EXPECT_TRUE(std::filesystem::exists(dir_ / "load.log"));
            } else {
                ASSERT_FALSE(restored.has_value());
                EXPECT_EQ(restored.error(), c.*refusal);
                EXPECT_FALSE(std::filesystem::exists(dir_ / "load.log"));
            }
        }
        // A file the user chose loads as it is, once the page has shown what it writes.
        std::filesystem::remove(dir_ / "load.log");
        // Under named_databases no case may be refused, including those every other scope stops.
        EXPECT_TRUE(restore_database({"127.0.0.1", 1, "u", ""}, "shop",
                                     (dir_ / "backup.sql").string(), "", LoadScope::named_databases)
                        .has_value())
            << c.sql;
    }
}

TEST_F(RecordingClient, DecodesEveryMemberAndRefusesDamagedFiles) {
    gzip_into("a.gz", "SELECT 'first';\n");
    gzip_into("b.gz", "SELECT 'second';\n");
    std::string first = test::read_file(dir_ / "a.gz");
    std::string second = test::read_file(dir_ / "b.gz");
    std::string flipped_crc = first;
    // A gzip member ends with a 4-byte CRC-32 and a 4-byte length. So size - 8 is the CRC's first
    // byte and size - 1 the length's last, and both give the same checksum error.
    flipped_crc[flipped_crc.size() - 8] ^= 0x01;
    std::string flipped_length = first;
    flipped_length[flipped_length.size() - 1] ^= 0x01;
    std::string flipped_data = first;
    // gzip -n writes a bare 10-byte header, so byte 10 starts the deflate data. Its bits 1 and 2
    // hold the first block's type, and setting both gives type 3.
    flipped_data[10] |= 0x06;  // the first block's type becomes the reserved one

    struct Case {
        std::string name;
        std::string bytes;
        std::string outcome;  // the error, or empty for success
    };
    // Two joined members must both be decoded. Any byte after the last member is refused, even one
    // line end or zeros, as is a member cut short.
    const std::vector<Case> cases{
        {"two-members.sql.gz", first + second, ""},
        {"truncated.sql.gz", first.substr(0, first.size() - 5), "unexpected end of file"},
        {"truncated-header.sql.gz", first.substr(0, 5), "unexpected end of file"},
        {"flipped-crc.sql.gz", flipped_crc,
         "corrupt gzip stream does not have a matching checksum"},
        {"flipped-length.sql.gz", flipped_length,
         "corrupt gzip stream does not have a matching checksum"},
        {"flipped-data.sql.gz", flipped_data, "corrupt deflate stream"},
        {"not-gzip.sql.gz", "SELECT 1;\n", "invalid gzip header"},
        {"empty.sql.gz", "", "invalid gzip header"},
        {"trailing-garbage.sql.gz", first + "garbage", std::string(GZIP_TRAILING_BYTES_TEXT)},
        {"trailing-line-end.sql.gz", first + "\n", std::string(GZIP_TRAILING_BYTES_TEXT)},
        {"trailing-zeros.sql.gz", first + std::string(16, '\0'),
         std::string(GZIP_TRAILING_BYTES_TEXT)},
        {"second-member-cut.sql.gz", first + second.substr(0, 15), "unexpected end of file"},
    };
    for (const auto& c : cases) {
        test::write_file(dir_ / c.name, c.bytes);
        std::filesystem::remove(dir_ / "load.log");
        auto restored = restore(c.name);
        if (c.outcome.empty()) {
            ASSERT_TRUE(restored.has_value()) << c.name << ": " << restored.error();
            auto log = test::read_file(dir_ / "load.log");
            EXPECT_NE(log.find("SELECT 'first';\nSELECT 'second';\n"), std::string::npos) << log;
        } else {
            ASSERT_FALSE(restored.has_value()) << c.name;
            EXPECT_EQ(restored.error(), c.outcome) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir_ / "load.log"))
                << c.name << ": nothing may be loaded";
        }
        // No inflated copy of the backup may remain after any case.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            EXPECT_FALSE(
                is_inflated_copy_name((dir_ / c.name).string(), entry.path().filename().string()))
                << c.name << ": " << entry.path();
        // The backup file itself is never changed.
        EXPECT_EQ(test::read_file(dir_ / c.name), c.bytes) << c.name;
    }
}

// Lines of a dump's data, to put what matters past the scan's first pieces.
std::string filler(std::size_t bytes) {
    // Each line is about 70 bytes, with its letter cycling from a to z. Lines are added until the
    // text reaches the asked size, so it can run up to one line past it.
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += fmt::format("INSERT INTO t VALUES ({},'{}');\n", i, std::string(40, 'a' + i % 26));
    return text;
}

// Bytes this process and the children it waited for have read so far.
std::uint64_t bytes_read() {
    // rchar counts bytes passed through read calls, whether they came from disk, the page cache or
    // a pipe.
    std::string io = test::read_file("/proc/self/io");
    auto at = io.find("rchar: ");
    // at + 7 skips the label "rchar: ", and stoull stops at the line end after the number.
    return std::stoull(io.substr(at + 7));
}

TEST_F(RecordingClient, ACompressedDumpIsJudgedAndLoadedAsTheSameDumpPlain) {
    const std::string sandbox = "/*M!999999\\- enable the sandbox mode */ \n";
    const std::string head = "-- MariaDB dump 10.19  Distrib 10.11.19\n";
    const std::string done = "-- Dump completed on 2026-12-16 11:43:17\n";
    // Every client-command case expects this same refusal, whichever piece the command sits in.
    const std::string command = "The backup holds the client command \\! and was not loaded";
    // A command at the very end of the first 64 KiB, without a line end.
    std::string at_seam = filler(60000);
    // With s the filler's size, 3 + (65536 - 9 - s) + 1 + 5 + s = 65536. So the 5-byte command
    // ends exactly at the 64 KiB mark.
    at_seam += "-- " + std::string(65536 - 5 - at_seam.size() - 4, '-') + "\n\\! ls";
    struct Case {
        std::string name;
        std::string sql;
        std::string outcome;  // the refusal, or the success message
        LoadScope scope = LoadScope::named_databases;
        std::string database = "shop";
    };
    // Whichever of a command or a change of reading comes first is the one reported. With
    // named_databases and no target, the success message lists the databases the file makes or
    // selects.
    const std::vector<Case> cases{
        {"a client command", "SELECT 1;\n\\! touch /tmp/x\n" + filler(100000), command},
        {"a client command past the first pieces", filler(300000) + "\\! ls\n" + filler(1000),
         command},
        {"a client command on the last line, at a piece's end", at_seam, command},
        {"a change of reading, then a command", "SET sql_mode='ANSI_QUOTES';\n\\! ls\n",
         "The backup changes how the client reads it and was not loaded: sql_mode = "
         "'ANSI_QUOTES'"},
        {"a command, then a change of reading in the same piece",
         "\\! ls\n" + filler(20000) + "SET sql_mode='ANSI_QUOTES';\n", command},
        {"a command, then a change of reading in a later piece",
         "\\! ls\n" + filler(200000) + "SET sql_mode='ANSI_QUOTES';\n", command},
        {"a dump cut short", sandbox + head + filler(100000), std::string(INCOMPLETE_DUMP_TEXT)},
        {"text after a dump's end", sandbox + head + filler(100000) + done + "DROP TABLE t;\n",
         std::string(TEXT_AFTER_DUMP_END_TEXT)},
        {"a whole dump", sandbox + head + filler(100000) + done,
         "Restore of shop completed successfully."},
        {"a whole dump without its sandbox line", head + filler(100) + done,
         "Restore of shop completed successfully."},
        {"a database of its own, live", filler(70000) + "CREATE DATABASE other;\n",
         std::string(SELECTS_DATABASES_TEXT), LoadScope::target_only},
        {"a database not its own", filler(70000) + "INSERT INTO prod.t VALUES (1);\n",
         "The backup writes to the database prod, which is not its own, and was not restored",
         LoadScope::own_backup},
        {"a server statement in a private server", "SET GLOBAL general_log = 1;\n",
         "The backup holds the statement SET GLOBAL general_log and was not verified",
         LoadScope::private_server},
        {"its own databases", "CREATE DATABASE a;\nUSE a;\n" + filler(70000) + "USE b;\n",
         "Restore of a, b completed successfully.", LoadScope::named_databases, ""},
        {"no database of its own", filler(1000), std::string(NO_OWN_DATABASES_TEXT),
         LoadScope::named_databases, ""},
        {"nothing", "", "Restore of shop completed successfully."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> outcomes;
        std::vector<std::string> loads;
        // Each case runs once as a plain file and once gzipped, and both runs must end alike.
        for (const std::string name : {"backup.sql", "backup.sql.gz"}) {
            if (name.ends_with(".gz"))
                gzip_into(name, c.sql);
            else
                test::write_file(dir_ / name, c.sql);
            std::filesystem::remove(dir_ / "load.log");
            auto restored = restore_database({"127.0.0.1", 1, "u", ""}, c.database,
                                             (dir_ / name).string(), "", c.scope);
            // Keeps the success text or the refusal as one string, so both kinds of outcome
            // compare the same way.
            outcomes.push_back(restored ? *restored : restored.error());
            // What the client was fed, after the line that names its input.
            std::string log = std::filesystem::exists(dir_ / "load.log")
                                  ? test::read_file(dir_ / "load.log")
                                  : std::string("nothing");
            // Dropping the first line removes the client's input path, which differs between the
            // plain file and the inflated copy. For nothing, find gives npos and npos + 1 wraps to
            // 0, keeping the whole word.
            loads.push_back(log.substr(log.find('\n') + 1));
            std::filesystem::remove(dir_ / name);
        }
        EXPECT_EQ(outcomes[0], c.outcome);
        EXPECT_EQ(outcomes[1], c.outcome);
        // On success the client gets everything after the sandbox line; on refusal it gets
        // nothing.
        if (c.outcome.starts_with("Restore of"))
            EXPECT_EQ(loads[1], c.sql.substr(sandbox_line_length(c.sql)));
        else
            EXPECT_EQ(loads[1], "nothing");
        // Plain and gzipped backups must feed the client identical text.
        EXPECT_EQ(loads[0], loads[1]);
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
}

TEST_F(RecordingClient, ACompressedDumpIsReadOnceAndItsCopyOnlyByTheLoad) {
    // 8 << 20 asks for at least 8 MiB of text, far beyond the 1 MiB of slack allowed below.
    const std::string sql = filler(8 << 20);
    gzip_into("big.sql.gz", sql);
    const auto compressed = std::filesystem::file_size(dir_ / "big.sql.gz");
    std::uint64_t before = bytes_read();
    auto restored = restore("big.sql.gz");
    std::uint64_t read = bytes_read() - before;
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // The backup once, the copy once by the client, and the few bytes the programs started read
    // of their own; a second reading of the copy would be 8 MiB more.
    EXPECT_GE(read, compressed + sql.size());
    // The lower bound shows the backup and the copy were each read. The upper bound leaves room
    // only for the started programs' own reads.
    EXPECT_LT(read, compressed + sql.size() + (1 << 20));
}

TEST_F(RecordingClient, AClientCommandEndsTheInflationWhereItIsFound) {
    // The damage at the end is never decoded: nothing after the command can make the file
    // loadable, so the inflation stops there.
    gzip_into("hostile.sql.gz", "SELECT 1;\n\\! touch /tmp/x\n" + filler(4 << 20));
    std::string bytes = test::read_file(dir_ / "hostile.sql.gz");
    // Flipping the first CRC byte would make a full decode end in a checksum error. The command
    // refusal shows decoding stopped before the trailer.
    bytes[bytes.size() - 8] ^= 0x01;
    test::write_file(dir_ / "hostile.sql.gz", bytes);
    auto restored = restore("hostile.sql.gz");
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(), "The backup holds the client command \\! and was not loaded");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "load.log"));
    // The copy inflated up to the command is removed as well.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_FALSE(is_inflated_copy_name((dir_ / "hostile.sql.gz").string(),
                                           entry.path().filename().string()))
            << entry.path();
}

TEST_F(RecordingClient, MissingCompressedBackupFailsWithTheSystemText) {
    auto restored = restore("missing.sql.gz");
    // A missing .gz gives the OS error text for the open, and no inflated copy named after it
    // appears.
    EXPECT_EQ(restored.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.sql"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "load.log"));
}

TEST_F(RecordingClient, AMissingClientIsTheLoadRunsStartErrorNotTheEnsureText) {
    test::write_file(dir_ / "shop.sql", "SELECT 1;\n");
    ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
    // With PATH pointing nowhere no client can start, and the OS text of that failed start is what
    // comes back.
    EXPECT_EQ(restore("shop.sql").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnwick::services
