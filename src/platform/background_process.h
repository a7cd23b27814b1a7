#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confinement.h"

namespace tarnwick::platform {

struct BackgroundRequest {
    std::filesystem::path program;  // full path: no search
    std::vector<std::string> args;
    // Standard output and standard error both go here, created 0600 (or emptied); discarded when
    // empty. Standard input is the null device.
    std::filesystem::path output_file;
    // Held to these rules from its start; none when null. Not owned by the request.
    const Confinement* confinement = nullptr;
    // Standard input and output are a connection this object holds (say, read_line) in place of
    // the null device and the output file; standard error still goes to the output file.
    bool conversation = false;
};

// A child that runs beside the program until it ends or is ended, such as a server the program
// starts for a while: started, asked to end, waited for within a bound. One that is still running
// when this object goes away is killed and reaped, so no path leaves it behind; it is killed as
// well when the thread that started it ends.
class BackgroundProcess {
  public:
    // The error is the system's text of a failed start (the program missing included).
    [[nodiscard]] static std::expected<BackgroundProcess, std::string> start(
        const BackgroundRequest& request);

    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&&) = delete;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess();

    [[nodiscard]] std::int64_t pid() const { return pid_; }
    // The exit code (128 + the signal for one ended by a signal) once the child has ended,
    // waiting for that up to `bound`; nothing while it still runs.
    [[nodiscard]] std::optional<std::uint32_t> wait_for(std::chrono::milliseconds bound);
    // Asks the child to end (SIGTERM); a server shuts down on it.
    void terminate();
    // Ends the child at once.
    void kill();

    // In a conversation: writes to the child's standard input; false once it reads no more.
    [[nodiscard]] bool say(std::string_view bytes);
    // In a conversation: the next line of the child's standard output, without its line end;
    // nothing once its output has ended or when `bound` passes first.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds bound);
    // In a conversation: the child's standard input ends here.
    void end_input();

  private:
    BackgroundProcess(std::int64_t pid, int connection) : pid_(pid), connection_(connection) {}
    std::int64_t pid_ = -1;
    std::optional<std::uint32_t> exit_code_;
    int connection_ = -1;
    std::string unread_;
};

}  // namespace tarnwick::platform
