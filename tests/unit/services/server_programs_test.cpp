/*
 * Checks find_server_programs, which, given a search path, picks a database server and its
 * installer. It looks first in the installation of the client found on the path, its own folder, a
 * sibling sbin and, for the installer, a sibling scripts folder, then on the search path. In one
 * folder mariadbd wins over mysqld. Each case builds its programs and links in a fresh temporary
 * folder, turns its relative search path into absolute folders, and compares the absolute paths
 * found.
 */
#include "services/database/server_programs.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;

TEST(FindServerPrograms, TheServerOfTheClientsInstallationComesFirst) {
    struct Case {
        std::string name;
        std::vector<std::string> programs;  // executables to make, relative to the test folder
        std::vector<std::string> links;     // links to make, each to the same name under "real/"
        std::string search_path;            // folders relative to the test folder, ':' between
        std::string server;                 // expected, relative; empty: none found
        std::string installer;
    };
    // The Debian case puts b/sbin first on the path, yet a/sbin, beside the client in a/bin, is
    // chosen.
    const std::vector<Case> cases{
        {"beside the client",
         {"a/bin/mysql", "a/bin/mariadbd", "a/bin/mariadb-install-db"},
         {},
         "a/bin",
         "a/bin/mariadbd",
         "a/bin/mariadb-install-db"},
        {"in the sibling sbin, as Debian has it",
         {"a/bin/mysql", "a/sbin/mariadbd", "a/bin/mysql_install_db", "b/sbin/mariadbd"},
         {},
         "b/sbin:a/bin",
         "a/sbin/mariadbd",
         "a/bin/mysql_install_db"},
        {"mariadbd before mysqld in one folder",
         {"a/bin/mysql", "a/bin/mysqld", "a/bin/mariadbd"},
         {},
         "a/bin",
         "a/bin/mariadbd",
         ""},
        {"a MySQL layout: mysqld and no installer",
         {"a/bin/mysql", "a/bin/mysqld"},
         {},
         "a/bin",
         "a/bin/mysqld",
         ""},
        {"on the search path when the client's installation has none",
         {"a/bin/mysql", "b/mariadbd", "c/mariadb-install-db"},
         {},
         "a/bin:b:c",
         "b/mariadbd",
         "c/mariadb-install-db"},
        {"the installer in the server's sibling scripts, as a tarball has it",
         {"a/bin/mysql", "a/bin/mariadbd", "a/scripts/mariadb-install-db"},
         {},
         "a/bin",
         "a/bin/mariadbd",
         "a/scripts/mariadb-install-db"},
        {"a folder of links to the client tools is no installation",
         {"real/bin/mysql", "real/sbin/mariadbd"},
         {"links/mysql"},
         "links",
         "",
         ""},
        {"no server anywhere", {"a/bin/mysql", "a/bin/mysql_install_db"}, {}, "a/bin", "", ""},
        {"no client: the search path alone", {"b/mysqld"}, {}, "b", "b/mysqld", ""},
    };
    // A fresh folder per case, so no case finds programs another made.
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& program : c.programs) {
            fs::create_directories((dir / program).parent_path());
            test::write_script(dir / program, "exit 0\n");
        }
        for (const auto& link : c.links) {
            fs::create_directories((dir / link).parent_path());
            // Each link points at real/bin/<name>, so links/mysql reaches real/bin/mysql while the
            // server sits in real/sbin; that case expects nothing found.
            fs::create_symlink(dir / "real" / "bin" / fs::path(link).filename(), dir / link);
        }
        std::string search_path;
        // Splits at each colon: "b/sbin:a/bin" gives b/sbin (at 0, colon at 6), then a/bin (at 7,
        // no colon, end 12), and at 13 the loop stops. With <= an empty search path still yields
        // one piece, the test folder itself.
        for (std::size_t at = 0; at <= c.search_path.size();) {
            // When no colon is left, find gives npos and min takes the end of the text.
            auto end = std::min(c.search_path.find(':', at), c.search_path.size());
            if (!search_path.empty()) search_path += ":";
            search_path += (dir / c.search_path.substr(at, end - at)).string();
            at = end + 1;
        }
        auto found = find_server_programs(search_path);
        if (c.server.empty()) {
            // The message, which reads found->server, is built only when the check fails, that is
            // when found holds a value.
            EXPECT_FALSE(found.has_value()) << c.name << ": " << found->server;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(found->server, dir / c.server) << c.name;
        // An empty expected installer means none found, compared as an empty path.
        EXPECT_EQ(found->installer, c.installer.empty() ? fs::path() : dir / c.installer) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick::services
