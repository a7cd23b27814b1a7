#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "services/database/mysql_client.h"

namespace tarnwick::services {

struct VerificationResult {
    bool success = false;
    std::string message;
    std::uint64_t tables_count = 0;
    std::string sandbox_name;
};

void to_json(nlohmann::ordered_json& json, const VerificationResult& result);

// "tnwk_verify_{}" with the whole seconds since 1970 (0 before it).
[[nodiscard]] std::string sandbox_name(std::chrono::system_clock::time_point now);

// How long the live server's sandbox is tried to be dropped while the server cannot be reached:
// long enough for a server that went away during the load to be started again.
inline constexpr std::chrono::milliseconds SANDBOX_DROP_RETRY_TIME = std::chrono::seconds(30);

// Loads the backup into a sandbox database of a private server of its own (the server program
// that belongs to the client tools on PATH), counts the tables of every database the load made
// and removes the server again; the live server is never reached. The kernel confines that
// server and its clients where the system can; where it cannot, a backup holding what only a
// confined server may run (UNCONFINED_TEXT) is refused before loading. Without a server program,
// the sandbox is a fresh database on the live server, dropped again afterwards (while the server is
// away, the drop is tried again for `drop_retry_time`; a sandbox still left then is dropped by
// the next verification on that server, before its own), and a backup that selects or creates
// databases of its own is refused there. A backup holding client commands that reach outside the
// load is refused before anything is loaded, and so is a dump cut short, with
// INCOMPLETE_DUMP_TEXT as the whole message. Only a private server or a sandbox that cannot be
// made is an error.
[[nodiscard]] std::expected<VerificationResult, std::string> verify_backup_task(
    const ConnectionValues& connection, const std::string& file_path,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    std::chrono::milliseconds drop_retry_time = SANDBOX_DROP_RETRY_TIME);

}  // namespace tarnwick::services
