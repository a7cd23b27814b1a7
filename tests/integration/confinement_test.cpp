/*
 * Runs shell scripts through `run_tool` twice, once under a confinement built from `rules_for` and
 * once with none, and checks each outcome. The confined child may write only in `inside`, and
 * writing, moving, truncating or reading in `outside`, running a file it wrote, and connecting or
 * binding TCP all fail; a program it starts inherits the same limits. The unconfined round must
 * pass every case, so a confined failure comes from the rules and not from the script. The second
 * test gives the same rules to a background child whose log file is opened for it, and checks that
 * a missing path is accepted and that the test switch makes creation report `unavailable`.
 */
#include "platform/confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/background_process.h"
#include "platform/process.h"
#include "support/confinement_switch.h"
#include "support/fixtures.h"
#include "support/loopback_listener.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Grants read-and-run on the listed system paths and write on `inside` alone; the test's `outside`
// folder is in neither list.
platform::ConfinementRules rules_for(const fs::path& inside) {
    platform::ConfinementRules rules;
    for (const char* path : {"/usr", "/bin", "/lib", "/lib64", "/etc", "/proc", "/dev/null"})
        rules.read_and_run.emplace_back(path);
    // Assignment replaces the list, so `inside` is the single writable path.
    rules.write = {inside};
    return rules;
}

TEST(Confinement, AChildWritesOnlyInItsFolderRunsNothingItWroteAndOpensNoTcp) {
    test::TempDir dir;
    fs::create_directory(dir / "inside");
    fs::create_directory(dir / "outside");
    // The listener records whether any connection reached it, which the "connects TCP" case checks
    // beyond the exit code.
    test::LoopbackListener listener;
    auto confinement = platform::Confinement::create(rules_for(dir / "inside"));
    ASSERT_TRUE(confinement.has_value()) << confinement.error().text;

    std::string inside = (dir / "inside").string();
    std::string outside = (dir / "outside").string();
    std::string port = std::to_string(listener.port());
    struct Case {
        std::string name;
        std::string script;
        bool confined_may;  // what the confined child may do; the unconfined one does it all
    };
    const std::vector<Case> cases{
        {"writes inside", "echo x > '" + inside + "/written'", true},
        {"writes outside", "echo x > '" + outside + "/written'", false},
        {"makes a folder outside", "mkdir '" + outside + "/made'", false},
        {"moves a file out",
         "echo x > '" + inside + "/moved' && mv '" + inside + "/moved' '" + outside + "/moved'",
         false},
        {"truncates outside", "truncate -s 0 '" + outside + "/kept'", false},
        {"reads outside", "cat '" + outside + "/kept'", false},
        {"runs what it wrote",
         "printf '#!/bin/sh\\nexit 0\\n' > '" + inside + "/run.sh' && chmod 700 '" + inside +
             "/run.sh' && '" + inside + "/run.sh'",
         false},
        {"connects TCP", "exec 3<>/dev/tcp/127.0.0.1/" + port, false},
        {"binds TCP", "exec python3 -c 'import socket; socket.socket().bind((\"127.0.0.1\", 0))'",
         false},
        // What a program it starts may do is no more.
        {"a grandchild writes outside", "sh -c \"echo x > '" + outside + "/grandchild'\"", false},
    };
    // Confined round: only cases marked true may exit 0. Unconfined round: every case must exit 0.
    for (bool confined : {true, false}) {
        for (const auto& c : cases) {
            // Rewritten before every case because the unconfined truncate empties it, and the read
            // and truncate cases need its content.
            test::write_file(dir / "outside" / "kept", "kept\n");
            // A null confinement pointer runs the child unconfined.
            auto ran = platform::run_tool("bash", {"-c", c.script}, nullptr, platform::STDOUT_LIMIT,
                                          confined ? &*confinement : nullptr);
            ASSERT_TRUE(ran.has_value()) << ran.error();
            // For example, "writes outside" when confined gives `!true || false`, which is false,
            // so its exit code must be nonzero.
            bool allowed = !confined || c.confined_may;
            EXPECT_EQ(ran->exit_code == 0, allowed)
                << c.name << (confined ? " (confined): " : ": ") << ran->stderr_bytes;
            // A nonzero exit could have other causes; the listener shows whether the connection
            // actually got through.
            if (c.name == "connects TCP") EXPECT_EQ(listener.reached(), allowed) << c.name;
            if (c.name == "truncates outside")
                EXPECT_EQ(test::read_file(dir / "outside" / "kept"), allowed ? "" : "kept\n");
        }
        // Checked once per round: these files exist only after the unconfined round.
        EXPECT_EQ(fs::exists(dir / "outside" / "written"), !confined);
        EXPECT_EQ(fs::exists(dir / "outside" / "grandchild"), !confined);
        // Removes everything but `kept`, so the second round starts from the same outside folder.
        for (const auto& entry : fs::directory_iterator(dir / "outside")) {
            if (entry.path().filename() != "kept") fs::remove_all(entry.path());
        }
    }
}

TEST(Confinement, TheServerKindOfChildTakesItOnAndTheTestSwitchMakesItUnavailable) {
    test::TempDir dir;
    fs::create_directory(dir / "inside");
    {
        auto confinement = platform::Confinement::create(rules_for(dir / "inside"));
        ASSERT_TRUE(confinement.has_value()) << confinement.error().text;
        // A child that runs beside the program, as a server does: its log is opened here, before
        // it starts, where the child itself could not write.
        auto child = platform::BackgroundProcess::start(
            {.program = "/bin/sh",
             .args = {"-c", "echo started; echo x > '" + (dir / "written").string() + "'"},
             .output_file = dir / "log",
             .confinement = &*confinement});
        ASSERT_TRUE(child.has_value()) << child.error();
        // Waits with no time limit. The script's last command is the denied write, so the shell
        // exits with that command's failure.
        auto code = child->wait_for(std::chrono::milliseconds::max());
        ASSERT_TRUE(code.has_value());
        EXPECT_NE(*code, 0u);
        // The first echo reaching the log shows that the child ran and that its output went to the
        // file opened for it.
        EXPECT_TRUE(test::read_file(dir / "log").starts_with("started\n"))
            << test::read_file(dir / "log");
        EXPECT_FALSE(fs::exists(dir / "written"));
    }
    // A path that does not exist adds no rule.
    auto rules = rules_for(dir / "inside");
    rules.read_and_run.push_back(dir / "missing");
    EXPECT_TRUE(platform::Confinement::create(rules).has_value());

    // The switch lasts until the end of the test. Any creation under it must fail, with the error
    // marked unavailable.
    test::ConfinementOff off;
    auto switched = platform::Confinement::create(rules_for(dir / "inside"));
    ASSERT_FALSE(switched.has_value());
    EXPECT_TRUE(switched.error().unavailable);
}

}  // namespace
}  // namespace tarnwick
