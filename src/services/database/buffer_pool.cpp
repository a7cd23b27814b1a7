/*
 * Sizes a buffer pool for loading a backup. The backup's bytes are scaled by GZIP_INFLATION when
 * compressed and grown by half again for indexes. The result is clamped between the minimum and a
 * bound set by physical memory, then rounded down to whole MiB.
 */
#include "services/database/buffer_pool.h"

#include <algorithm>
#include <limits>

#include "platform/files.h"
#include "platform/memory.h"
#include "services/database/restore.h"

namespace tarnwick::services {

namespace {

constexpr std::uint64_t MIB = 1ULL << 20;

// Caps at the largest uint64 instead of wrapping: with factor 6, any value above max/6 yields max.
std::uint64_t saturating_multiply(std::uint64_t value, std::uint64_t factor) {
    return value > std::numeric_limits<std::uint64_t>::max() / factor
               ? std::numeric_limits<std::uint64_t>::max()
               : value * factor;
}

}  // namespace

std::uint64_t buffer_pool_bytes(std::uint64_t backup_bytes, bool compressed,
                                std::optional<std::uint64_t> physical_memory) {
    std::uint64_t text =
        compressed ? saturating_multiply(backup_bytes, GZIP_INFLATION) : backup_bytes;
    // The added half is limited to the headroom left above text, so the sum cannot overflow; 100
    // MiB of text wants 150 MiB.
    std::uint64_t wanted =
        std::max(text + std::min(text / 2, std::numeric_limits<std::uint64_t>::max() - text),
                 MIN_BUFFER_POOL_BYTES);
    std::uint64_t bound = physical_memory ? std::min(MAX_BUFFER_POOL_BYTES, *physical_memory / 4)
                                          : MIN_BUFFER_POOL_BYTES;
    // Example: 200 MiB compressed gives 1200 MiB of text and 1800 MiB wanted; with 16 GiB of
    // memory the bound is 1 GiB, so 1 GiB is chosen.
    std::uint64_t chosen = std::min(wanted, bound);
    // InnoDB takes whole MiB; a machine too small for the minimum still gets one.
    return std::max(chosen / MIB * MIB, MIB);
}

std::uint64_t buffer_pool_for_backup(const std::string& file_path) {
    // An unreadable size counts as 0 bytes, so the minimum is wanted, unless a quarter of memory
    // caps it lower.
    auto size = platform::file_size(file_path);
    return buffer_pool_bytes(size ? *size : 0,
                             backup_kind(file_path) == BackupKind::compressed_dump,
                             platform::physical_memory_bytes());
}

}  // namespace tarnwick::services
