#include <gtest/gtest.h>

#include "integration/server_content.h"
#include "support/fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::content;

// Raw copies against the run's real server, whose data folder is the restore's data path.
class RawRestoreOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::test_server()) GTEST_FAIL() << "no test server: run through scripts/test";
        auto answer = test::server_sql("SELECT @@datadir");
        data_dir_ = answer.substr(answer.find('\n') + 1);
        data_dir_.erase(data_dir_.find_last_not_of("\n/") + 1);
    }
    // A raw backup of a database's folder, as the Databases page takes one.
    fs::path raw_backup(const std::string& db) {
        test::server_sql("FLUSH TABLES");
        fs::path folder = dir_ / ("RAW_" + db);
        auto answer = raw_backup_answer(db, folder);
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        return folder;
    }
    ordered_json raw_backup_answer(const std::string& db, const fs::path& folder) {
        auto args = test::test_server()->connection_args();
        args["sourceDir"] = (fs::path(data_dir_) / db).string();
        args["destDir"] = folder.string();
        return test::testhost_invoke("run_raw_backup", args.dump());
    }
    ordered_json raw_restore(const std::string& db, const fs::path& folder) {
        auto args = test::test_server()->connection_args();
        args["dbName"] = db;
        args["filePath"] = folder.string();
        args["mysqlDataPath"] = data_dir_;
        return test::testhost_invoke("run_restore", args.dump());
    }
    // A database the server may no longer be able to drop (orphaned InnoDB files) goes whole.
    void forget(const std::string& db) {
        try {
            test::server_sql("DROP DATABASE IF EXISTS `" + db + "`");
        } catch (const std::exception&) {
        }
        fs::remove_all(fs::path(data_dir_) / db);
    }
    std::string data_dir_;
    test::TempDir dir_;
};

// A raw copy could never bring InnoDB tables back: the backup says so before it copies anything.
TEST_F(RawRestoreOnServer, ARawBackupOfInnoDBTablesIsRefusedNamingThem) {
    forget("rr_inn_backup");
    test::create_source("rr_inn_backup");
    test::server_sql("CREATE TABLE flat (id INT) ENGINE=MyISAM", "rr_inn_backup");
    EXPECT_EQ(raw_backup_answer("rr_inn_backup", dir_ / "RAW_rr_inn_backup"),
              ordered_json({{"error",
                             "Raw backup of rr_inn_backup refused: no raw copy can restore audit "
                             "(InnoDB), odd name (InnoDB), orders (InnoDB). Use an SQL backup for "
                             "this database."}}));
    EXPECT_FALSE(fs::exists(dir_ / "RAW_rr_inn_backup"));
    forget("rr_inn_backup");
}

// A copy of InnoDB files (taken by hand, or before raw backups refused them) fails to restore,
// and takes its files away again: no orphan tablespace keeps an SQL restore of the database or
// its DROP from working afterwards.
TEST_F(RawRestoreOnServer, AFailedRawRestoreLeavesNothingThatBlocksAnSQLRestore) {
    forget("rr_inn");
    test::create_source("rr_inn");
    auto before = content("rr_inn");
    test::dump({"rr_inn"}, dir_ / "rr_inn.sql");
    test::server_sql("FLUSH TABLES");
    fs::path folder = dir_ / "RAW_rr_inn";
    fs::copy(fs::path(data_dir_) / "rr_inn", folder, fs::copy_options::recursive);
    test::server_sql("DROP DATABASE rr_inn");

    EXPECT_EQ(raw_restore("rr_inn", folder),
              ordered_json({{"error",
                             "Raw restore of rr_inn copied the files, but the server cannot open "
                             "audit, odd name, order_notes, orders. Raw copies serve MyISAM and "
                             "Aria tables; InnoDB tables need a dump."}}));
    EXPECT_FALSE(fs::exists(fs::path(data_dir_) / "rr_inn"));

    auto args = test::test_server()->connection_args();
    args["dbName"] = "rr_inn";
    args["filePath"] = (dir_ / "rr_inn.sql").string();
    args["mysqlDataPath"] = data_dir_;
    EXPECT_EQ(test::testhost_invoke("run_restore", args.dump()),
              ordered_json({{"ok", "Restore of rr_inn completed successfully."}}));
    EXPECT_EQ(content("rr_inn"), before);
    EXPECT_NO_THROW(test::server_sql("DROP DATABASE rr_inn"));
    forget("rr_inn");
}

TEST_F(RawRestoreOnServer, ADatabaseTheServerHoldsIsNotCopiedOver) {
    forget("rr_held");
    test::server_sql(
        "CREATE DATABASE rr_held; CREATE TABLE rr_held.t (id INT) ENGINE=MyISAM; INSERT INTO "
        "rr_held.t VALUES (1);");
    fs::path folder = raw_backup("rr_held");
    test::write_file(folder / "from the backup", "x");
    test::server_sql("INSERT INTO rr_held.t VALUES (2)");
    EXPECT_EQ(
        raw_restore("rr_held", folder),
        ordered_json({{"error", "The server holds rr_held open; stop it before a raw restore"}}));
    EXPECT_FALSE(fs::exists(fs::path(data_dir_) / "rr_held" / "from the backup"));
    EXPECT_EQ(test::server_sql("SELECT COUNT(*) FROM t", "rr_held"), "COUNT(*)\n2\n");
    forget("rr_held");
}

TEST_F(RawRestoreOnServer, MyISAMAndAriaTablesComeBackWhole) {
    forget("rr_flat");
    test::server_sql(
        "CREATE DATABASE rr_flat; USE rr_flat;"
        "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40)) ENGINE=MyISAM;"
        "INSERT INTO items SELECT seq, MD5(seq) FROM seq_1_to_2000;"
        "CREATE TABLE `odd name` (id INT, note TEXT) ENGINE=Aria;"
        "INSERT INTO `odd name` SELECT seq, REPEAT('n', seq % 300) FROM seq_1_to_500;"
        "CREATE TABLE parts (id INT) ENGINE=MyISAM PARTITION BY HASH(id) PARTITIONS 3;"
        "INSERT INTO parts SELECT seq FROM seq_1_to_90;");
    auto before = content("rr_flat");
    ASSERT_EQ(before.size(), 3u);
    fs::path folder = raw_backup("rr_flat");

    // The size a history row records is the copy's bytes, not the folder entry's.
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    ASSERT_GT(total, 2000u * 40);
    EXPECT_EQ(
        test::testhost_invoke("get_file_size", ordered_json{{"path", folder.string()}}.dump()),
        ordered_json({{"ok", total}}));

    test::server_sql("DROP DATABASE rr_flat");
    EXPECT_EQ(raw_restore("rr_flat", folder),
              ordered_json({{"ok", "Raw restore of rr_flat completed successfully."}}));
    EXPECT_EQ(content("rr_flat"), before);
    forget("rr_flat");
}

}  // namespace
}  // namespace tarnwick
