// The local-environment commands through the test host: their argument boundary, and what a user
// without rights over the files meets (the host run as nobody).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/tree.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// `tarnwick-testhost invoke` as the unprivileged user 65534, parsed.
ordered_json invoke_as_nobody(const std::string& name, const std::string& json_args) {
    // Reads the host binary's path from the environment and throws at once when it is unset,
    // before any process is started.
    const char* host = std::getenv("TARNWICK_TESTHOST");
    if (!host) throw std::runtime_error("TARNWICK_TESTHOST is not set");
    // setpriv switches both real and effective user and group to 65534 and drops all supplementary
    // groups, so only the "other" permission bits decide what the host may read or write; the
    // command name and its JSON text follow as the host's own arguments.
    auto result = platform::run_tool("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 host, "invoke", name, json_args});
    // A launch that fails or a non-zero exit becomes an exception carrying the host's standard
    // error or the launch error; otherwise standard output must parse as JSON, or parse throws.
    if (!result || result->exit_code != 0)
        throw std::runtime_error("the host as nobody failed: " +
                                 (result ? result->stderr_bytes : result.error()));
    // The answer is parsed as ordered_json, so its keys keep the host's order for the dump
    // comparisons below.
    return ordered_json::parse(result->stdout_bytes);
}

// A tree the unprivileged user can walk, with the modes given afterwards.
struct OpenTree {
    test::TempDir dir;
    // Builds the tree, then opens every entry to all users (folders 0755, files 0644); the
    // recursive iterator skips the root itself, so the root is opened after the loop. mode()
    // narrows single paths afterwards.
    explicit OpenTree(std::initializer_list<test::TreeEntry> entries) {
        test::make_tree(dir.path(), std::vector<test::TreeEntry>(entries));
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        }
        fs::permissions(dir.path(), fs::perms(0755));
    }
    // The path is relative to the tree's root and the bits are octal, e.g. 0600 shuts out every
    // user but the owner. A failed chmod fails the test and returns from this method only.
    void mode(const std::string& path, unsigned bits) const {
        ASSERT_EQ(::chmod((dir.path() / path).c_str(), bits), 0) << path;
    }
    // Absolute path as a string, in the same form the commands print in their answers.
    [[nodiscard]] std::string at(const std::string& path) const {
        return (dir.path() / path).string();
    }
};

// On a failed stat the failure is recorded and the zeroed struct yields inode 0.
ino_t inode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
}

// Every malformed argument set must fail with an error framed by the offending key. Missing keys
// are checked word for word; wrong types and out-of-range values are checked only by their frame.
TEST(FixPortConflictCommand, ArgumentBoundary) {
    const std::string command = "invalid args `{}` for command `fix_port_conflict`: ";
    struct Case {
        std::string args;
        std::string key;
        std::string reason;  // empty: only the frame is checked
    };
    // A snake_case key counts as missing: service_type is reported as a missing serviceType. 70000
    // is above the 16-bit port range, and 3306.0 and null are not integers.
    const std::vector<Case> cases = {
        {R"({})", "serviceType", "command fix_port_conflict missing required key serviceType"},
        {R"({"service_type":"mysql","oldPort":3306,"newPort":3307})", "serviceType",
         "command fix_port_conflict missing required key serviceType"},
        {R"({"serviceType":"mysql","newPort":3307})", "oldPort",
         "command fix_port_conflict missing required key oldPort"},
        {R"({"serviceType":"mysql","oldPort":3306,"new_port":3307})", "newPort",
         "command fix_port_conflict missing required key newPort"},
        {R"({"serviceType":3306,"oldPort":3306,"newPort":3307})", "serviceType", ""},
        {R"({"serviceType":"mysql","oldPort":"3306","newPort":3307})", "oldPort", ""},
        {R"({"serviceType":"mysql","oldPort":3306,"newPort":70000})", "newPort", ""},
        {R"({"serviceType":"mysql","oldPort":3306.0,"newPort":3307})", "oldPort", ""},
        {R"({"serviceType":"mysql","oldPort":3306,"newPort":null})", "newPort", ""},
    };
    OpenTree tree({{"c/xampp/mysql/bin/my.ini", "port=3306\n"}});
    // The commands look at the drives named in TARNWICK_DRIVES, built here from the tree for the
    // letter C.
    test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(tree.dir.path(), "C"));
    for (const auto& row : cases) {
        auto answer = test::testhost_invoke("fix_port_conflict", row.args);
        ASSERT_TRUE(answer.contains("error")) << row.args << " " << answer.dump();
        auto frame = "invalid args `" + row.key + "` for command `fix_port_conflict`: ";
        auto text = answer["error"].get<std::string>();
        EXPECT_TRUE(text.starts_with(frame)) << text;
        if (!row.reason.empty()) EXPECT_EQ(text, frame + row.reason);
    }
    // The file is still unchanged after all the rejected calls, so none of them wrote it before
    // failing.
    EXPECT_EQ(test::read_file(tree.at("c/xampp/mysql/bin/my.ini")), "port=3306\n");
    auto done = test::testhost_invoke("fix_port_conflict",
                                      R"({"serviceType":"mysql","oldPort":3306,"newPort":3307})");
    // Comparing dumps checks the exact message and that the answer holds nothing but "ok".
    EXPECT_EQ(done.dump(), ordered_json({{"ok", "Successfully updated mysql port to 3307 in " +
                                                    tree.at("c/xampp/mysql/bin/my.ini")}})
                               .dump());
}

TEST(EnvironmentCommands, AnswerThroughTheTable) {
    OpenTree tree({{"c/xampp/mysql/data/mysql/", ""}, {"c/xampp/xampp-control.exe", ""}});
    test::TempDir config;
    // XDG_CONFIG_HOME points at an empty temporary folder for the whole test.
    test::ScopedEnv no_registry("XDG_CONFIG_HOME", config.path().string());
    {
        // Its own scope, so the drive list is restored before the empty one below is set.
        test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(tree.dir.path(), "C"));
        // The data path is the folder that holds mysql/, here c/xampp/mysql/data.
        EXPECT_EQ(test::testhost_invoke("detect_xampp_data_path", "{}").dump(),
                  ordered_json({{"ok", tree.at("c/xampp/mysql/data")}}).dump());
        EXPECT_EQ(test::testhost_invoke("get_detected_environments", "{}").dump(),
                  R"({"ok":{"laragon":false,"xampp":true,"wamp":false}})");
        EXPECT_EQ(test::testhost_invoke("is_laragon_installed", "{}").dump(), R"({"ok":false})");
    }
    // With no drives at all, detection answers null rather than an error.
    test::ScopedEnv no_drives("TARNWICK_DRIVES", "");
    EXPECT_EQ(test::testhost_invoke("detect_xampp_data_path", "{}").dump(), R"({"ok":null})");
}

TEST(EnvironmentAsAnotherUser, UnreadablePlacesAreNotFoundThere) {
    OpenTree tree({
        {"c/laragon/laragon.exe", ""},
        {"c/laragon/usr/laragon.ini", "[mysql]\nVersion=mysql-8.0.30-winx64\nDataDir=D:/db\n"},
        {"d/db/mysql-8/mysql/", ""},
        {"c/laragon/bin/mysql/mysql-8.0.30-winx64/my.ini", "port=3306\n"},
        {"c/laragon/bin/mysql/other/my.ini", "port=3306\n"},
        {"d/wamp64/bin/mysql/mysql8/data/mysql/", ""},
        {"e/xampp/mysql/data/mysql/", ""},
    });
    // Only the owner can read laragon.ini, so user 65534 never learns Laragon's DataDir.
    tree.mode("c/laragon/usr/laragon.ini", 0600);
    // User 65534 cannot list the WampServer mysql folder, so its data folder is not found there.
    tree.mode("d/wamp64/bin/mysql", 0700);
    test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(tree.dir.path(), "CDE"));

    // The owner finds Laragon's data folder; another user can read neither laragon.ini nor the
    // WampServer listing, and finds XAMPP.
    EXPECT_EQ(test::testhost_invoke("detect_xampp_data_path", "{}").dump(),
              ordered_json({{"ok", tree.at("d/db/mysql-8")}}).dump());
    // With Laragon and WampServer closed off, user 65534 falls through to XAMPP on drive E.
    EXPECT_EQ(invoke_as_nobody("detect_xampp_data_path", "{}").dump(),
              ordered_json({{"ok", tree.at("e/xampp/mysql/data")}}).dump());

    // Without laragon.ini the port change finds the file through the listing; it may not write it.
    auto answer = invoke_as_nobody("fix_port_conflict",
                                   R"({"serviceType":"mysql","oldPort":3306,"newPort":3307})");
    // Laragon's my.ini files stay 0644 from OpenTree: readable but not writable by user 65534, so
    // the command fails only when it writes, and both files keep their content.
    EXPECT_EQ(
        answer.dump(),
        ordered_json({{"error", "Failed to write updated config: Permission denied (os error 13)"}})
            .dump());
    EXPECT_EQ(test::read_file(tree.at("c/laragon/bin/mysql/mysql-8.0.30-winx64/my.ini")),
              "port=3306\n");
    EXPECT_EQ(test::read_file(tree.at("c/laragon/bin/mysql/other/my.ini")), "port=3306\n");
}

TEST(EnvironmentAsAnotherUser, RefusedReadsAndWritesLeaveTheFile) {
    const std::string args = R"({"serviceType":"mysql","oldPort":3306,"newPort":3307})";
    const std::string file = "c/xampp/mysql/bin/my.ini";
    struct Case {
        std::string name;
        unsigned file_mode;
        unsigned folder_mode;
        std::string answer;
        std::string content_after;
    };
    const std::vector<Case> cases = {
        {"a file the user may not read", 0600, 0777,
         "error:Failed to read config file: Permission denied (os error 13)", "port=3306\n"},
        // Renaming over it would work in this folder; the file itself is not the user's to write.
        {"a file the user may not write, in a folder open to all", 0644, 0777,
         "error:Failed to write updated config: Permission denied (os error 13)", "port=3306\n"},
        {"a file the user may not write", 0644, 0755,
         "error:Failed to write updated config: Permission denied (os error 13)", "port=3306\n"},
    };
    for (const auto& row : cases) {
        // A fresh tree for each case, so one case's modes never carry into the next.
        OpenTree tree({{file, "port=3306\n"}});
        tree.mode(file, row.file_mode);
        // 0777 lets user 65534 create and rename files in the folder; 0755 does not.
        tree.mode("c/xampp/mysql/bin", row.folder_mode);
        test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(tree.dir.path(), "C"));
        auto answer = invoke_as_nobody("fix_port_conflict", args);
        // Folds either kind of answer into "kind:text" so that a single comparison covers success
        // and failure.
        auto kind = answer.contains("ok") ? "ok" : "error";
        EXPECT_EQ(std::string(kind) + ":" + answer[kind].get<std::string>(), row.answer)
            << row.name;
        EXPECT_EQ(test::read_file(tree.at(file)), row.content_after) << row.name;
    }

    // A file the user may write in a folder where nothing can be created beside it: in place.
    OpenTree tree({{file, "port=3306\n"}});
    // The file is writable by user 65534, while its folder keeps 0755, so nothing new can be
    // created beside it.
    tree.mode(file, 0666);
    auto before = inode_of(tree.at(file));
    test::ScopedEnv drives("TARNWICK_DRIVES", test::drives_below(tree.dir.path(), "C"));
    auto answer = invoke_as_nobody("fix_port_conflict", args);
    EXPECT_EQ(answer.dump(),
              ordered_json({{"ok", "Successfully updated mysql port to 3307 in " + tree.at(file)}})
                  .dump());
    EXPECT_EQ(test::read_file(tree.at(file)), "port=3307\n");
    // The same inode shows the file was rewritten in place rather than replaced by a renamed copy.
    EXPECT_EQ(inode_of(tree.at(file)), before);
}

}  // namespace
}  // namespace tarnwick
