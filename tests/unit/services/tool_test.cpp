/*
 * Tests for the process and database-client helpers: lossy decoding of tool output, program lookup
 * on a search path, running a child with bounded capture of both output streams and a chosen
 * standard input, ending running children together with their password option files, shaping
 * failure text, and building client connection arguments. The tests run real shell commands in
 * temporary folders made by the support fixtures. Tests that create option files first make a
 * PrivateTempFolder, and the option files appear in it, as the password test checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "services/database/mysql_client.h"
#include "services/database/tool_failure.h"
#include "support/fixtures.h"
#include "text/decode.h"

namespace tarnwick::services {
namespace {

// Valid input, including CR LF, multi-byte characters and an embedded NUL, must come back
// unchanged; each invalid sequence is replaced as its expected text shows.
TEST(DecodeOutput, ReplacesEachInvalidSequence) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases{
        {"plain\r\n", "plain\r\n"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated at the end: one replacement
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                     // broken in the middle
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    // The NUL case is built with an explicit length of 8, since a plain literal would end at the
    // NUL.
    for (const auto& c : cases) EXPECT_EQ(text::decode_output(c.bytes), c.text);
}

// Empty and relative entries are skipped even when the working directory holds a match,
// non-executable files are skipped, and a name containing a slash is never looked up.
TEST(FindProgram, SearchesOnlyAbsoluteEntries) {
    test::TempDir dir;
    auto make_program = [](const std::filesystem::path& path) {
        // The script is made 0755 so it counts as executable; "plain" gets no chmod and must be
        // refused.
        test::write_file(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
    };
    std::filesystem::create_directory(dir / "bin");
    make_program(dir / "bin" / "tool");
    make_program(dir / "tool");
    test::write_file(dir / "bin" / "plain", "not executable");

    auto old_cwd = std::filesystem::current_path();
    // With the temp dir as working directory, "." and "bin" would resolve to real programs, so a
    // nullopt shows relative entries are ignored.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(platform::find_program("tool", ""), std::nullopt);
    EXPECT_EQ(platform::find_program("tool", ":.:bin"), std::nullopt);
    // "bin" is relative and skipped, so the match must come from the absolute second entry.
    EXPECT_EQ(platform::find_program("tool", "bin:" + (dir / "bin").string()),
              dir / "bin" / "tool");
    EXPECT_EQ(platform::find_program("plain", (dir / "bin").string()), std::nullopt);
    EXPECT_EQ(platform::find_program("bin/tool", dir.path().string()), std::nullopt);
    std::filesystem::current_path(old_cwd);
}

// The "sh" after the script fills $0, and the rest become "$@"; printf adds '|' after each, so
// spaces, quotes, an empty argument and $HOME arrive unexpanded.
TEST(RunTool, PassesArgumentsUnchangedAndReadsBothStreams) {
    // Each stream gets 1 MiB while the other is written too: a reader of one pipe only would stall.
    auto output = platform::run_tool(
        "sh",
        {"-c",
         "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; printf '%s|' \"$@\"; exit 3",
         "sh", "a b", "\"q'", "", "$HOME"});
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(output->exit_code, 3u);
    EXPECT_EQ(output->stderr_bytes.size(), 1048576u);
    // Standard output begins with the 1 MiB of zeros, so the argument echo is compared from that
    // offset.
    EXPECT_EQ(output->stdout_bytes.substr(1048576), "a b|\"q'||$HOME|");
}

TEST(RunTool, StandardInputIsTheNullDeviceOrTheGivenFile) {
    // With no file given the child reads the null device, so cat ends at once with empty output.
    auto empty = platform::run_tool("cat", {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->stdout_bytes, "");
    test::TempDir dir;
    test::write_file(dir / "in.sql", "SELECT 1;\n");
    auto file = platform::FileHandle::open_for_reading(dir / "in.sql");
    ASSERT_TRUE(file.has_value());
    auto fed = platform::run_tool("cat", {}, &*file);
    EXPECT_EQ(fed->stdout_bytes, "SELECT 1;\n");
    // The child reads on from where the file stands, through the same open file.
    ASSERT_TRUE(file->rewind().has_value());
    // Reading 7 bytes ("SELECT ") moves the offset shared with the child, so the second cat prints
    // only "1;\n".
    std::array<unsigned char, 7> first{};
    ASSERT_EQ(file->read(first), 7u);
    auto rest = platform::run_tool("cat", {}, &*file);
    EXPECT_EQ(rest->stdout_bytes, "1;\n");
}

// The NUL sits in the last argument, yet the whole call must be refused before sh starts; the
// absent marker proves nothing ran.
TEST(RunTool, RefusesAnArgumentHoldingANulAndStartsNothing) {
    test::TempDir dir;
    std::string marker = (dir / "started").string();
    auto output =
        platform::run_tool("sh", {"-c", "touch \"$1\"", "sh", marker, std::string("a\0b", 3)});
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "An argument holds a NUL character");
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The same run without the NUL does start.
    ASSERT_TRUE(platform::run_tool("sh", {"-c", "touch \"$1\"", "sh", marker, "ab"}).has_value());
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(RunTool, MissingProgramGivesTheStartErrorText) {
    // An unknown program yields the OS error text with its number, not an exit status.
    auto output = platform::run_tool("tarnwick-no-such-program", {});
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "No such file or directory (os error 2)");
}

TEST(RunTool, OutputIsBoundedAndUnreadOutputIsDiscarded) {
    struct Case {
        const char* script;
        std::size_t stdout_limit;
        std::size_t stdout_size;
        bool stdout_cut;
        std::size_t stderr_size;
    };
    // The big cases expect sizes of exactly these limits, so STDOUT_LIMIT must be below 65 MiB and
    // STDERR_LIMIT below 3 MiB.
    const std::size_t out_limit = platform::STDOUT_LIMIT;
    const std::size_t err_limit = platform::STDERR_LIMIT;
    const std::vector<Case> cases{
        // Past the bound the rest is read and dropped, and the output says so.
        {"head -c $((65 << 20)) /dev/zero", out_limit, out_limit, true, 0},
        {"head -c 4096 /dev/zero", out_limit, 4096, false, 0},
        // Unread output goes to the null device: the child sees that, not a pipe.
        {"t=$(readlink /proc/$$/fd/1); echo \"$t\" >&2; head -c $((80 << 20)) /dev/zero",
         platform::DISCARD_OUTPUT, 0, false, std::string("/dev/null\n").size()},
        {"head -c $((3 << 20)) /dev/zero >&2", out_limit, 0, false, err_limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // nullptr keeps standard input on the null device; the fourth argument is this run's
        // stdout limit.
        auto output = platform::run_tool("sh", {"-c", c.script}, nullptr, c.stdout_limit);
        ASSERT_TRUE(output.has_value()) << output.error();
        EXPECT_EQ(output->stdout_bytes.size(), c.stdout_size);
        EXPECT_EQ(output->stdout_cut, c.stdout_cut);
        EXPECT_EQ(output->stderr_bytes.size(), c.stderr_size);
        // Under DISCARD_OUTPUT the script reports, on stderr, what its own descriptor 1 points to.
        if (c.stdout_limit == platform::DISCARD_OUTPUT)
            EXPECT_EQ(output->stderr_bytes, "/dev/null\n");
    }
    // Standard error keeps its first and its last lines, where a tool's own error stands.
    auto noisy = platform::run_tool(
        "sh", {"-c",
               "echo first >&2; head -c $((2 << 20)) /dev/zero | tr '\\0' x >&2; "
               "echo; echo 'ERROR 2013 last' >&2"});
    ASSERT_TRUE(noisy.has_value());
    EXPECT_TRUE(noisy->stderr_bytes.starts_with("first\n"));
    EXPECT_TRUE(noisy->stderr_bytes.ends_with("ERROR 2013 last\n"));
}

// A fake client records that it started and then sleeps; end_running_children must stop it and
// remove_transient_files must delete its option file while run_mysql is still blocked on another
// thread.
TEST(RunTool, ChildrenEndWithTheProgramAndOptionFilesGo) {
    test::PrivateTempFolder temp;
    // A client that only waits, whatever its arguments.
    test::TempDir bin;
    const auto started = bin / "started";
    test::write_script(bin / "tarnwick-waiting-client",
                       "touch '" + started.string() + "'\nexec sleep 600\n");
    std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", (bin.path().string() + ":" + saved_path).c_str(), 1);
    auto running = std::async(std::launch::async, [] {
        return run_mysql("tarnwick-waiting-client", {"127.0.0.1", 3306, "root", "secret"}, {});
    });
    // Waits for the tool to run, with the option file the run holds meanwhile.
    for (int i = 0; i < 6000 && !std::filesystem::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(started));
    // Exactly one option file exists because the password is non-empty.
    ASSERT_EQ(test::count_option_files(), 1u);
    platform::end_running_children();
    platform::remove_transient_files();
    EXPECT_EQ(test::count_option_files(), 0u);
    auto ended = running.get();
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    // A child ended by SIGTERM is reported as 128 plus the signal number.
    EXPECT_EQ(ended->exit_code, 128u + SIGTERM);
    // Once the program is ending no tool starts any more.
    auto late = platform::run_tool("true", {});
    ASSERT_FALSE(late.has_value());
    // From now on run_tool fails with the ECANCELED text instead of starting anything.
    EXPECT_EQ(late.error(), platform::system_error_text(ECANCELED));
    // Nor is a password written into an option file made now, which nothing would remove.
    EXPECT_FALSE(ClientOptionFile::create("secret").has_value());
    EXPECT_EQ(test::count_option_files(), 0u);
}

// Up to 1000 bytes pass unchanged; longer text before a newline is cut to 1000 bytes plus an
// ellipsis, with the cut moved back to a character boundary, and the line after the newline is
// kept whole.
TEST(FailureText, KeepsTheClientsErrorLinesAndCutsTheRest) {
    const std::string echo(1'000'000, 'x');
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"ERROR 1045 (28000): Access denied\n", "ERROR 1045 (28000): Access denied\n"},
        {std::string(1000, 'a'), std::string(1000, 'a')},
        {std::string(1001, 'a'), std::string(1000, 'a') + "…"},
        // The echo of the failed statement goes; the client's own line after it stays whole.
        {echo + "\nERROR 2006 (HY000) at line 3: Server has gone away\n",
         std::string(1000, 'x') + "…\nERROR 2006 (HY000) at line 3: Server has gone away\n"},
        // Never half a character.
        {std::string(999, 'a') + "\xC3\xA9" + echo, std::string(999, 'a') + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(bounded_failure_text(c.text), c.expected);
}

// Empty or whitespace-only stderr yields a sentence naming the tool and exit status, with the
// cause appended only when non-empty; any other stderr is returned unchanged.
TEST(FailureText, ASilentToolIsNamedWithItsExitStatusAndTheCauseWhenKnown) {
    struct Case {
        std::string stderr_bytes;
        std::string cause;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"", "", "mysqldump ended with exit status 2 without an error message."},
        {" \n\r\n", "the server closed the connection",
         "mysqldump ended with exit status 2 without an error message. Likely cause: the server "
         "closed the connection."},
        // A tool's own text stands as it is; the cause is the caller's guess for silence only.
        {"mysqldump: Got error: 2013\n", "the server closed the connection",
         "mysqldump: Got error: 2013\n"},
    };
    for (const auto& c : cases) {
        // Only exit_code and stderr_bytes are set; the other fields keep their defaults.
        platform::ProcessOutput output;
        output.exit_code = 2;
        output.stderr_bytes = c.stderr_bytes;
        EXPECT_EQ(tool_failure_text("mysqldump", output, c.cause), c.expected);
    }
}

TEST(ConnectionArgs, EmptyPasswordMeansNoFileAndNoOption) {
    // Port 0 is passed through as "0", and host and user containing spaces stay single arguments.
    auto args = mysql_connection_args({"db host", 0, "the user", ""});
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(args->args, (std::vector<std::string>{"-h", "db host", "-P", "0", "-u", "the user"}));
    EXPECT_FALSE(args->option_file.has_value());
}

TEST(ConnectionArgs, ASocketTakesThePlaceOfHostAndPort) {
    // Host and port are given but left out; the socket path becomes one --socket= argument plus
    // --protocol=SOCKET.
    auto args = mysql_connection_args({"db host", 3307, "root", "", "/run/a folder/mysqld.sock"});
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(args->args, (std::vector<std::string>{"--socket=/run/a folder/mysqld.sock",
                                                    "--protocol=SOCKET", "-u", "root"}));
    EXPECT_FALSE(args->option_file.has_value());
}

TEST(ConnectionArgs, PasswordTravelsInAPrivateFileDeletedAfterwards) {
    test::PrivateTempFolder temp;
    std::filesystem::path file;
    {
        // The password mixes a space, both quotes, a backslash, '#' and ';'.
        auto args = mysql_connection_args({"127.0.0.1", 65535, "root", "p w\"'\\#;x"});
        ASSERT_TRUE(args.has_value());
        ASSERT_TRUE(args->option_file.has_value());
        file = args->option_file->path();
        // The --defaults-extra-file option is expected first, ahead of the other options.
        EXPECT_EQ(args->args,
                  (std::vector<std::string>{"--defaults-extra-file=" + file.string(), "-h",
                                            "127.0.0.1", "-P", "65535", "-u", "root"}));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // Mode 0600 leaves the file readable by its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The value is wrapped in double quotes with '"' and '\' escaped by a backslash, while the
        // single quote, '#' and ';' stay as they are.
        EXPECT_EQ(test::read_file(file), "[client]\npassword=\"p w\\\"'\\\\#;x\"\n");
        // No argument may carry the password, because other processes can read a process's
        // argument list.
        for (const auto& arg : args->args) EXPECT_EQ(arg.find("p w"), std::string::npos);
    }
    // The option file held in args is deleted when args leaves the scope above.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(file.parent_path(), temp.path());
}

TEST(ConnectionArgs, OptionFileIsDeletedWhenTheToolCannotStart) {
    test::PrivateTempFolder temp;
    // Even when the tool cannot start, the option file made for the password must be removed.
    auto result = run_mysql_tool("tarnwick-no-such-mysql", {"127.0.0.1", 3306, "root", "secret"},
                                 {"-e", "SELECT 1"});
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(test::count_option_files(), 0u);
}

}  // namespace
}  // namespace tarnwick::services
