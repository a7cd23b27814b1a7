#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::test {

// One member of a hand-made ZIP archive: the name bytes exactly as given (hostile names too),
// and its data stored or compressed with Zstandard, which the usual archivers here cannot write.
struct ZipMember {
    std::string name;
    std::string data;
    bool zstd = false;
    bool damage_crc = false;  // writes a checksum that does not match the data
};

// Writes a minimal single-disk archive (local headers, central directory, end record).
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

}  // namespace tarnwick::test
