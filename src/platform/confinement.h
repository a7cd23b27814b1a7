#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform {

// What a confined child may reach of the file system. Every path is a folder (with all beneath
// it) or a single file; one that does not exist is left out.
struct ConfinementRules {
    // Read, list and run.
    std::vector<std::filesystem::path> read_and_run;
    // Also create, write, rename and remove; nothing written there is run.
    std::vector<std::filesystem::path> write;
};

// Why no confinement was made.
struct ConfinementFailure {
    // The system cannot confine a child as this class promises (no kernel support, or one too
    // old to hold TCP too): callers decide what may run without it. Otherwise `text` says what
    // went wrong in making it.
    bool unavailable = false;
    std::string text;
};

// Limits the kernel holds a child to from its start on, whatever the child runs: it reaches the
// file system through the rules alone, and opens and accepts no TCP connection. Made once in
// this process, before any fork, and handed to each child start that takes it on (several may
// share one); the child can neither widen nor shed it, nor can any program it starts. On Linux
// this is a Landlock ruleset; on Windows the counterpart is an AppContainer (or a restricted
// token) with a job object.
class Confinement {
  public:
    [[nodiscard]] static std::expected<Confinement, ConfinementFailure> create(
        const ConfinementRules& rules);

    Confinement(Confinement&& other) noexcept;
    Confinement& operator=(Confinement&& other) noexcept;
    Confinement(const Confinement&) = delete;
    Confinement& operator=(const Confinement&) = delete;
    ~Confinement();

    // The system's handle of the rules, for a child start.
    [[nodiscard]] int native() const { return handle_; }

  private:
    explicit Confinement(int handle) : handle_(handle) {}
    int handle_ = -1;
};

}  // namespace tarnwick::platform
