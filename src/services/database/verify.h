#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "services/database/tool.h"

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

// Loads the backup into a sandbox database of a private server of its own (the server program
// that belongs to the client tools on PATH), counts the tables of every database the load made
// and removes the server again; the live server is never reached. Without a server program, the
// sandbox is a fresh database on the live server, dropped again afterwards, and a backup that
// selects or creates databases of its own is refused there. A backup holding client commands
// that reach outside the load is refused before anything is loaded, and so is a dump cut short,
// with INCOMPLETE_DUMP_TEXT as the whole message. Only a private server or a sandbox that cannot
// be made is an error.
[[nodiscard]] std::expected<VerificationResult, std::string> verify_backup_task(
    const ConnectionValues& connection, const std::string& file_path,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tarnwick::services
