/*
 * Checks dump_can_use_snapshot, which runs the mysql client once per database with a fixed
 * statement. It says yes only if every run succeeds and prints exactly the single row 1. A script
 * named mysql on PATH plays the client: it logs each run's arguments and answers according to the
 * database given in --database.
 */
#include "services/database/dump_snapshot.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::services {
namespace {

using Args = std::vector<std::string>;

// A stand-in client that logs its arguments and answers by the database it was given ($db).
class SnapshotCheck : public ::testing::Test {
  protected:
    // The script is rewritten for each case, while the log keeps growing. Each run's arguments end
    // with a line holding a single dot.
    void answer_with(const std::string& body) {
        test::write_script(dir_ / "mysql",
                           "for a in \"$@\"; do case \"$a\" in --database=*) "
                           "db=${a#--database=};; esac; done\n"
                           "printf '%s\\n' \"$@\" >> '" +
                               (dir_ / "args.log").string() + "'\necho . >> '" +
                               (dir_ / "args.log").string() + "'\n" + body);
    }
    // The own arguments (after the six connection arguments) of each run so far.
    std::vector<Args> runs() const {
        std::vector<Args> all;
        // If there is no log yet, no run has happened.
        if (!std::filesystem::exists(dir_ / "args.log")) return all;
        std::istringstream log(test::read_file(dir_ / "args.log"));
        Args run;
        for (std::string line; std::getline(log, line);) {
            if (line != ".") {
                run.push_back(line);
                continue;
            }
            // This drops the first six arguments, the connection ones shared by every run, so only
            // the check's own remain. A run with fewer than six keeps none.
            all.emplace_back(run.begin() + std::min<std::size_t>(6, run.size()), run.end());
            run.clear();
        }
        return all;
    }

    test::TempDir dir_;
    test::ScopedEnv path_{"PATH", dir_.path().string() + ":" + std::getenv("PATH")};
    // These connection values are used by every case, and the six arguments they give the client
    // are what runs() drops.
    const ConnectionValues connection_{"db host", 3306, "root", ""};
};

TEST_F(SnapshotCheck, YesOnlyWhenEveryDatabaseAnswersOneAndNothingElse) {
    struct Case {
        std::string name;
        std::string body;
        Args databases;
        bool snapshot;
    };
    // A run that printed 1 but exited 1, an empty answer, two rows or a word all count as no. One
    // database of three answering 0 makes the whole answer no, and an empty list is no as well.
    const std::vector<Case> cases{
        {"all InnoDB", "echo 1\n", {"shop"}, true},
        {"another engine", "echo 0\n", {"shop"}, false},
        {"a failed run that printed yes", "echo 1\nexit 1\n", {"shop"}, false},
        {"the client's error",
         "echo 'ERROR 1049 (42000): Unknown database' >&2\nexit 1\n",
         {"shop"},
         false},
        {"no answer", "exit 0\n", {"shop"}, false},
        {"two rows", "echo 1\necho 1\n", {"shop"}, false},
        {"a word", "echo yes\n", {"shop"}, false},
        {"one of three is not", "[ \"$db\" = b ] && echo 0 || echo 1\n", {"a", "b", "c"}, false},
        {"each of two is", "[ \"$db\" = b ] && echo 0 || echo 1\n", {"a", "c"}, true},
        {"no database", "echo 1\n", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_with(c.body);
        EXPECT_EQ(dump_can_use_snapshot(connection_, c.databases), c.snapshot);
    }
}

// Each database is the client's own argument, whatever it looks like; the statement never
// changes with a name.
TEST_F(SnapshotCheck, NamesReachTheClientAsOneArgumentEachNeverInTheStatement) {
    answer_with("echo 1\n");
    // The names look like an option, quoting text, a backtick and an empty string. Each must
    // arrive as one whole --database= argument.
    const Args names{"--help", "x' OR '1'='1", "a`b", ""};
    EXPECT_TRUE(dump_can_use_snapshot(connection_, names));
    auto all = runs();
    // There is one run per name, with none merged or skipped, not even the empty name.
    ASSERT_EQ(all.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // After the connection come the character set, the database, then -N and -B for bare
        // tab-separated rows without column names, and finally -e with the unchanged statement.
        EXPECT_EQ(all[i], (Args{"--default-character-set=utf8mb4", "--database=" + names[i], "-N",
                                "-B", "-e", std::string(SNAPSHOT_CHECK_STATEMENT)}));
    }
}

}  // namespace
}  // namespace tarnwick::services
