#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::services {

// The most a private server's buffer pool takes, whatever the backup: 1 GiB, and never more
// than a quarter of the machine's physical memory.
inline constexpr std::uint64_t MAX_BUFFER_POOL_BYTES = 1ULL << 30;
// What a small backup gets.
inline constexpr std::uint64_t MIN_BUFFER_POOL_BYTES = 64ULL << 20;
// A gzip file does not tell its inflated size (its trailer holds it modulo 4 GiB, from the
// file's own say): SQL text inflates about six times.
inline constexpr std::uint64_t GZIP_INFLATION = 6;

// A buffer pool that holds what the backup loads, its indexes included (half as much again as
// the dump's text): at least MIN_BUFFER_POOL_BYTES, at most MAX_BUFFER_POOL_BYTES and a quarter
// of `physical_memory` (the minimum when that is unknown), in whole MiB.
[[nodiscard]] std::uint64_t buffer_pool_bytes(std::uint64_t backup_bytes, bool compressed,
                                              std::optional<std::uint64_t> physical_memory);

// The same for a backup file, from its size on disk (the minimum when it cannot be read), its
// name (".gz") and this machine's memory.
[[nodiscard]] std::uint64_t buffer_pool_for_backup(const std::string& file_path);

}  // namespace tarnwick::services
