#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::services {

// The database server program of the installation whose client tools the program runs, and what
// initialises a data folder for it.
struct ServerPrograms {
    std::filesystem::path server;  // mariadbd or mysqld
    // mariadb-install-db or mysql_install_db, found where the server's installation keeps it;
    // empty when there is none (a MySQL server initialises its data folder itself).
    std::filesystem::path installer;
};

// Looks for the server beside the "mysql" that `search_path` (PATH syntax) leads to, then in that
// folder's sibling "sbin", then on the search path itself, as "mariadbd" before "mysqld" in each
// folder. The installer is looked for beside the client, beside the server, in the server's
// sibling "bin" and "scripts", then on the search path. Nothing when no server program is found.
[[nodiscard]] std::optional<ServerPrograms> find_server_programs(const std::string& search_path);

}  // namespace tarnwick::services
