#pragma once

// What the verification tests need around the program's private servers: what one may have left
// behind, and a PATH on which there is no server program to start.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

namespace tarnwick::test {

// Private server folders in `temp` (the user's temporary folder of the test), and live processes
// whose command line names it.
inline std::vector<std::string> private_server_leftovers(const std::filesystem::path& temp) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("tarnwick-verify-")) found.push_back("folder " + name);
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
        // A zombie's command line is empty.
        std::string cmdline = read_file(entry.path() / "cmdline");
        if (cmdline.find(temp.string()) == std::string::npos) continue;
        for (auto& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        found.push_back("process " + pid + ": " + cmdline);
    }
    return found;
}

// PATH holding links to the client tools (and the shell the tests use) alone, as an installation
// without a server program would have it. Restored afterwards.
class ClientToolsOnly {
  public:
    ClientToolsOnly() {
        const char* path = std::getenv("PATH");
        std::filesystem::create_directory(dir_ / "bin");
        for (const char* name : {"mysql", "mysqldump", "sh", "bash", "gzip"}) {
            auto found = platform::find_program(name, path ? path : "");
            if (found) std::filesystem::create_symlink(*found, dir_ / "bin" / name);
        }
        path_.emplace("PATH", (dir_ / "bin").string());
    }

  private:
    TempDir dir_;
    std::optional<ScopedEnv> path_;
};

}  // namespace tarnwick::test
