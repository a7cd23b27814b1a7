#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::test {

// Moves this test's process into a network namespace of its own with its loopback up, so the
// machine's fixed ports (80, 443, 3306 to 3308) are free for it and no parallel test meets it.
// Call before any thread starts; every program started afterwards inherits the namespace.
void enter_own_network();

// The test listener (tarnwick-listener beside the test host) started through a link named
// `name` in `dir`, so that `name` is its process name; it holds the sockets `specs` names until
// this object goes away.
class PortOwner {
  public:
    PortOwner(const std::filesystem::path& dir, const std::string& name,
              const std::vector<std::string>& specs);
    ~PortOwner();
    PortOwner(const PortOwner&) = delete;
    PortOwner& operator=(const PortOwner&) = delete;
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The folder of the test programs (the test host, the listener).
[[nodiscard]] std::filesystem::path test_program_dir();

// Runs a program by its full path as the unprivileged user 65534 and answers its standard output;
// throws when it cannot start or fails.
[[nodiscard]] std::string run_as_nobody(const std::vector<std::string>& command);

}  // namespace tarnwick::test
