/*
 * Runs tasklist with the one filter form "/FI "PID eq n" /NH /FO CSV" and checks its output byte
 * for byte. A live child gives one CSV row. A pid that no process holds gives the INFO line with
 * exit 0. Any other argument list gives exit 1 with a usage line on stderr. The expected memory
 * column is computed from the same /proc status file that the process exposes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "support/port_owner.h"

namespace tarnwick {
namespace {

constexpr const char* NO_MATCH =
    "INFO: No tasks are running which match the specified criteria.\r\n";

// Takes the kilobyte count after "VmRSS:" (stoull skips the blanks and stops at " kB") and groups
// its digits by three from the right, so "1234567" gets commas before indexes 1 and 4 and becomes
// "1,234,567".
std::string resident_with_commas(pid_t pid) {
    std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("VmRSS:");
    std::string digits = std::to_string(std::stoull(status.substr(at + 6)));
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

platform::ProcessOutput tasklist(const std::string& filter) {
    return test::run_stand_in("tasklist", {"/FI", filter, "/NH", "/FO", "CSV"});
}

TEST(Tasklist, OneCsvLineForTheProcess) {
    test::TempDir dir;
    for (const std::string name : {"mysqld", "my\"sql,d"}) {
        SCOPED_TRACE(name);
        test::PortOwner owner(dir.path(), name, {});
        std::string pid = std::to_string(owner.pid());
        auto output = tasklist("PID eq " + pid);
        // A quote inside the name is doubled and the whole field is quoted, so my"sql,d becomes
        // "my""sql,d" and its comma stays inside one field.
        std::string quoted_name = name == "mysqld" ? "\"mysqld\"" : "\"my\"\"sql,d\"";
        EXPECT_EQ(output.exit_code, 0u);
        EXPECT_EQ(output.stdout_bytes, quoted_name + ",\"" + pid + "\",\"Console\",\"1\",\"" +
                                           resident_with_commas(owner.pid()) + " K\"\r\n");
    }
}

TEST(Tasklist, NoMatchLine) {
    // The child exits at once and is reaped, so its pid names no process.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // Zero, one past the largest pid_t, the largest 32-bit value and a number beyond 64 bits must
    // all give "no match" with exit 0, not a syntax error.
    for (const std::string pid : {std::to_string(gone), std::string("0"), std::string("2147483648"),
                                  std::string("4294967295"), std::string("99999999999999999999")}) {
        auto output = tasklist("PID eq " + pid);
        EXPECT_EQ(output.exit_code, 0u) << pid;
        EXPECT_EQ(output.stdout_bytes, NO_MATCH) << pid;
    }
}

TEST(Tasklist, RefusesEveryOtherForm) {
    std::string pid = std::to_string(::getpid());
    const std::vector<std::vector<std::string>> cases{
        {},
        {"/FI", "PID eq " + pid, "/NH", "/FO"},
        {"/FI", "PID eq " + pid, "/NH", "/FO", "TABLE"},
        {"/FI", "PID eq " + pid, "/FO", "CSV", "/NH"},
        {"/FI", "pid eq " + pid, "/NH", "/FO", "CSV"},
        {"/FI", "PID eq  " + pid, "/NH", "/FO", "CSV"},
        {"/FI", "PID eq -" + pid, "/NH", "/FO", "CSV"},
        {"/FI", "PID ne " + pid, "/NH", "/FO", "CSV"},
        {"/FI", "IMAGENAME eq unit_tests", "/NH", "/FO", "CSV"},
        {"/FI", "PID eq " + pid, "/NH", "/FO", "CSV", "/V"},
    };
    for (const auto& args : cases) {
        auto output = test::run_stand_in("tasklist", args);
        EXPECT_EQ(output.exit_code, 1u) << testing::PrintToString(args);
        EXPECT_EQ(output.stdout_bytes, "") << testing::PrintToString(args);
        EXPECT_NE(output.stderr_bytes.find("Usage: tasklist /FI \"PID eq n\" /NH /FO CSV\r\n"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace tarnwick
