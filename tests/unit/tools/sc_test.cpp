/*
 * Tests the sc tool, which accepts only `query type= service state= all`. It lists each .service
 * unit found in the folders of SYSTEMD_UNIT_PATH as a Windows-style block marked stopped. The
 * tests build unit folders, set the variable with ScopedEnv and compare the exact output. Any
 * other argument list gets a usage line and exit code 1.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The one argument list the tool accepts; "type=" and "state=" are separate arguments, as sc
// expects.
platform::ProcessOutput sc_query() {
    return test::run_stand_in("sc", {"query", "type=", "service", "state=", "all"});
}

// Every block starts with CR LF, and TYPE and STATE are the same for every service.
std::string block(const std::string& name, const std::string& display) {
    return "\r\nSERVICE_NAME: " + name + "\r\nDISPLAY_NAME: " + display +
           "\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
           "        STATE              : 1  STOPPED\r\n";
}

TEST(Sc, ListsServiceUnitsInNameOrderIgnoringCase) {
    test::TempDir dir;
    fs::create_directories(dir / "first");
    // Besides the listed units, the first folder holds entries that must not be listed: a template
    // and an instance with "@", a non-unit file, a socket unit, a folder named .service, a unit
    // masked by linking to /dev/null, and an alias symlink to zed. In the second folder, lowercase
    // alpha and masked are hidden by same-named entries in the first, while ALPHA is distinct and
    // is listed.
    fs::create_directories(dir / "second");
    test::write_file(dir / "first" / "MySQL80.service",
                     "[Unit]\nDescription=MySQL Server 8.0\n\n[Service]\nExecStart=/bin/true\n");
    test::write_file(dir / "first" / "zed.service", "[Unit]\r\nDescription = Zed \r\n");
    test::write_file(dir / "first" / "Beta.service",
                     "[Service]\nDescription=not the unit's\n[Unit]\nDescription=first\n"
                     "Description=Beta, the last one\n");
    test::write_file(dir / "first" / "alpha.service", "[Unit]\nAfter=network.target\n");
    test::write_file(dir / "first" / "getty@.service", "[Unit]\nDescription=template\n");
    test::write_file(dir / "first" / "getty@tty1.service", "[Unit]\nDescription=instance\n");
    test::write_file(dir / "first" / "notes.txt", "");
    test::write_file(dir / "first" / "web.socket", "[Unit]\nDescription=socket\n");
    fs::create_directory(dir / "first" / "folder.service");
    fs::create_symlink("/dev/null", dir / "first" / "masked.service");
    fs::create_symlink(dir / "first" / "zed.service", dir / "first" / "alias.service");
    test::write_file(dir / "second" / "alpha.service", "[Unit]\nDescription=hidden by the first\n");
    test::write_file(dir / "second" / "masked.service", "[Unit]\nDescription=masked\n");
    test::write_file(dir / "second" / "ALPHA.service", "[Unit]\nDescription=capital\n");
    test::write_file(dir / "second" / "apache2.service",
                     "[Unit]\nDescription=The Apache HTTP Server\n");

    // The first folder in the path does not exist and is skipped; for a name present in several
    // folders, the earliest folder wins.
    test::ScopedEnv units("SYSTEMD_UNIT_PATH", (dir / "missing").string() + ":" +
                                                   (dir / "first").string() + ":" +
                                                   (dir / "second").string());
    auto output = sc_query();
    EXPECT_EQ(output.exit_code, 0u);
    // Expected output: names sorted ignoring case, with ALPHA before alpha. A unit without a
    // Description shows its own name. Beta takes the last Description in [Unit] and ignores the
    // one in [Service]. zed's value loses its spaces and CR.
    EXPECT_EQ(output.stdout_bytes, block("ALPHA", "capital") + block("alpha", "alpha") +
                                       block("apache2", "The Apache HTTP Server") +
                                       block("Beta", "Beta, the last one") +
                                       block("MySQL80", "MySQL Server 8.0") + block("zed", "Zed"));
}

TEST(Sc, AnEmptyFolderListsNothing) {
    test::TempDir dir;
    test::ScopedEnv units("SYSTEMD_UNIT_PATH", dir.path().string());
    auto output = sc_query();
    EXPECT_EQ(output.exit_code, 0u);
    EXPECT_EQ(output.stdout_bytes, "");
}

// systemd does not run here: the installed server's unit is listed, stopped.
TEST(Sc, ListsTheInstalledServerFromTheStandardFolders) {
    // With the variable unset, the tool reads the standard unit folders.
    test::ScopedEnv units("SYSTEMD_UNIT_PATH", std::nullopt);
    auto output = sc_query();
    EXPECT_EQ(output.exit_code, 0u);
    auto at = output.stdout_bytes.find("\r\nSERVICE_NAME: mariadb\r\nDISPLAY_NAME: ");
    ASSERT_NE(at, std::string::npos) << output.stdout_bytes;
    // The mariadb@ template must not be listed.
    EXPECT_EQ(output.stdout_bytes.find("SERVICE_NAME: mariadb@"), std::string::npos);
    // The search starts past the first match, so a second mariadb block fails the test.
    EXPECT_EQ(output.stdout_bytes.find("SERVICE_NAME: mariadb\r\n", at + 3), std::string::npos);
}

TEST(Sc, RefusesEveryOtherForm) {
    // Refused: missing parts, option and value joined in one argument, an uppercase verb, another
    // type, an extra option, and the stop and delete verbs.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"query"},
        {"query", "type=", "service"},
        {"query", "type= service", "state= all"},
        {"QUERY", "type=", "service", "state=", "all"},
        {"query", "type=", "driver", "state=", "all"},
        {"query", "type=", "service", "state=", "all", "bufsize=", "1024"},
        {"stop", "mariadb"},
        {"delete", "mariadb"},
    };
    for (const auto& args : cases) {
        auto output = test::run_stand_in("sc", args);
        EXPECT_EQ(output.exit_code, 1u) << testing::PrintToString(args);
        EXPECT_EQ(output.stdout_bytes, "") << testing::PrintToString(args);
        EXPECT_EQ(output.stderr_bytes, "[SC] Usage: sc query type= service state= all\r\n");
    }
}

}  // namespace
}  // namespace tarnwick
