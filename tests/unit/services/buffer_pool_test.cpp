/*
 * Checks the buffer pool size chosen for restoring a backup. The size comes from the backup's
 * size, whether the backup is compressed, and the machine's memory. The file-based wrapper takes
 * those from a path.
 */
#include "services/database/buffer_pool.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

constexpr std::uint64_t MIB = 1ULL << 20;
constexpr std::uint64_t GIB = 1ULL << 30;

TEST(BufferPool, HoldsTheBackupWithinAQuarterOfMemoryAndOneGib) {
    struct Case {
        std::uint64_t backup;
        bool compressed;
        std::optional<std::uint64_t> memory;
        std::uint64_t expected;
    };
    // The sizing is one and a half times the backup, bounded by 64 MiB below and by 1 GiB and a
    // quarter of memory above. For example, 200 MiB gives 300 MiB, and a 20 MiB compressed dump
    // counts as 120 MiB, giving 180 MiB. The quarter also caps the minimum: 128 MiB of memory
    // gives 32 MiB. The largest size, times six, must still end at the 1 GiB cap.
    const std::vector<Case> cases{
        {0, false, 16 * GIB, 64 * MIB},
        {10 * MIB, false, 16 * GIB, 64 * MIB},
        {200 * MIB, false, 16 * GIB, 300 * MIB},
        {100 * MIB + 12345, false, 16 * GIB, 150 * MIB},
        // A compressed dump is taken for six times its size.
        {20 * MIB, true, 16 * GIB, 180 * MIB},
        {1 * GIB, false, 16 * GIB, 1 * GIB},
        {std::numeric_limits<std::uint64_t>::max(), true, 16 * GIB, 1 * GIB},
        // A quarter of the memory is the bound on a small machine.
        {1 * GIB, false, 2 * GIB, 512 * MIB},
        {200 * MIB, false, 1 * GIB, 256 * MIB},
        {0, false, 128 * MIB, 32 * MIB},
        {0, false, 2 * MIB, 1 * MIB},
        // Memory the system does not tell: the smallest pool.
        {1 * GIB, false, std::nullopt, 64 * MIB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buffer_pool_bytes(c.backup, c.compressed, c.memory), c.expected)
            << c.backup << (c.compressed ? " compressed" : "") << " in "
            << (c.memory ? *c.memory : 0);
    }
}

TEST(BufferPool, ABackupFileIsSizedByItsSizeAndName) {
    test::TempDir dir;
    for (const char* name : {"dump.sql", "dump.sql.gz"}) {
        test::write_file(dir / name, "");
        // resize_file makes 100 MiB files without writing their bytes, since only the size and the
        // name matter.
        std::filesystem::resize_file(dir / name, 100 * MIB);
    }
    auto plain = buffer_pool_for_backup((dir / "dump.sql").string());
    auto compressed = buffer_pool_for_backup((dir / "dump.sql.gz").string());
    EXPECT_LE(plain, 150 * MIB);
    EXPECT_GT(compressed, plain);
    EXPECT_LE(compressed, 1 * GIB);
    // A missing file falls back to the 64 MiB minimum, the same as memory that cannot be read.
    EXPECT_EQ(buffer_pool_for_backup((dir / "gone.sql").string()), 64 * MIB);
}

}  // namespace
}  // namespace tarnwick::services
