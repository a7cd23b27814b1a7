#include "services/database/server_programs.h"

#include <array>
#include <vector>

#include "platform/process.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;

constexpr std::array SERVER_NAMES{"mariadbd", "mysqld"};
constexpr std::array INSTALLER_NAMES{"mariadb-install-db", "mysql_install_db"};

// The first of `names` in the first of `folders` that holds one, then on the search path. A
// folder is searched as a one-entry path, so it is judged as the search path's entries are.
std::optional<fs::path> find_in(const std::vector<fs::path>& folders, const auto& names,
                                const std::string& search_path) {
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        for (const char* name : names) {
            if (auto found = platform::find_program(name, folder.string())) return found;
        }
    }
    for (const char* name : names) {
        if (auto found = platform::find_program(name, search_path)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ServerPrograms> find_server_programs(const std::string& search_path) {
    // The client as the tools' runs find it: its own folder, not the one a link points into, so
    // a folder of links to the client tools stands for an installation without a server.
    fs::path client_folder;
    if (auto client = platform::find_program("mysql", search_path))
        client_folder = client->parent_path();
    std::vector<fs::path> server_folders;
    if (!client_folder.empty())
        server_folders = {client_folder, client_folder.parent_path() / "sbin"};
    auto server = find_in(server_folders, SERVER_NAMES, search_path);
    if (!server) return std::nullopt;

    fs::path server_folder = server->parent_path();
    std::vector<fs::path> installer_folders{client_folder, server_folder,
                                            server_folder.parent_path() / "bin",
                                            server_folder.parent_path() / "scripts"};
    ServerPrograms programs{.server = *server, .installer = {}};
    if (auto installer = find_in(installer_folders, INSTALLER_NAMES, search_path))
        programs.installer = *installer;
    return programs;
}

}  // namespace tarnwick::services
