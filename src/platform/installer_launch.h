#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::platform {

// Whether the file carries a valid Authenticode signature from an authority the system trusts.
// Linux: `osslsigncode verify` against the trust file; only its exit code 0 verifies.
[[nodiscard]] bool verify_installer_signature(const std::filesystem::path& file);

// Why the downloaded installer did not give an exit code.
struct InstallerRunFailure {
    bool started = false;  // false: it could not be started; true: waiting for it failed
    std::string text;      // the system's error text
};

// Starts the downloaded installer by its full path with no arguments, its own windows and
// standard streams, and waits for it as long as it runs. Linux: the owner may execute it first.
[[nodiscard]] std::expected<int, InstallerRunFailure> run_installer(
    const std::filesystem::path& file);

// Tells running programs that the user's environment changed. Linux has nobody to tell; the call
// is counted, so tests can see it was made.
void announce_environment_change();
[[nodiscard]] int environment_change_announcements();

}  // namespace tarnwick::platform
