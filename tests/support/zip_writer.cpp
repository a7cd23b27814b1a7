/*
 * Builds a ZIP archive in memory from the given members and writes it in one go. Each member gets
 * a local header followed by its name and stored bytes in `body`, and a matching central directory
 * entry in `directory` that records where that local header starts. The end record counts the
 * entries and places the directory right after the body. Every number goes out little-endian
 * through put16 and put32, and no extra fields, comments or data descriptors are written, so each
 * size and checksum sits in the headers.
 */
#include "support/zip_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <stdexcept>

namespace tarnwick::test {
namespace {

// Writes only the low two bytes, least significant first as ZIP requires; e.g. 0x0102 becomes 0x02
// then 0x01.
void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
    std::string body;
    std::string directory;
    for (const auto& member : members) {
        // Stored members keep their data unchanged under method 0; with zstd this copy is replaced
        // by the compressed bytes.
        std::string stored = member.data;
        std::uint16_t method = 0;
        if (member.zstd) {
            // ZSTD_compressBound is the worst-case output size, so the one call always has room;
            // the string is then cut to what was written.
            stored.resize(ZSTD_compressBound(member.data.size()));
            std::size_t size = ZSTD_compress(stored.data(), stored.size(), member.data.data(),
                                             member.data.size(), 3);
            if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
            stored.resize(size);
            // 93 is the method number the ZIP format assigns to Zstandard.
            method = 93;
        }
        // The CRC-32 covers the uncompressed data whatever the method, and flipping its lowest bit
        // makes it wrong for any data.
        auto crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(member.data.data()),
                                             static_cast<uInt>(member.data.size())));
        if (member.damage_crc) crc ^= 1;
        // Taken before this member's local header is appended, so it is where that header begins;
        // the central entry needs it for lookup.
        auto offset = static_cast<std::uint32_t>(body.size());
        // The fields that the local header and the central entry share, in the same order, so both
        // always agree; the central entry puts its version-made-by ahead of them.
        auto fields = [&](std::string& out) {
            put16(out, 63);  // version needed
            put16(out, 0);   // flags
            put16(out, method);
            put16(out, 0);     // time
            // A DOS date packs (year - 1980) << 9 | month << 5 | day, so 0 << 9 | 1 << 5 | 1 =
            // 0x21.
            put16(out, 0x21);  // date: 1980-01-01
            put32(out, crc);
            // Compressed size first, then uncompressed; the two are equal for stored members.
            put32(out, static_cast<std::uint32_t>(stored.size()));
            put32(out, static_cast<std::uint32_t>(member.data.size()));
            put16(out, static_cast<std::uint32_t>(member.name.size()));
            put16(out, 0);  // extra field length
        };
        put32(body, 0x04034b50);
        fields(body);
        body += member.name;
        body += stored;

        put32(directory, 0x02014b50);
        put16(directory, 63);  // version made by
        fields(directory);
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += member.name;
    }
    std::string end;
    // Disk numbers are 0, the entry count is given twice (this disk and in all), then the
    // directory's size and offset, which equals the body's size because the directory follows the
    // body directly; the last field is an empty comment.
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(members.size()));
    put16(end, static_cast<std::uint32_t>(members.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, static_cast<std::uint32_t>(body.size()));
    put16(end, 0);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body << directory << end;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tarnwick::test
