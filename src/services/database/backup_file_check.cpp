#include "services/database/backup_file_check.h"

#include <emmintrin.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"
#include "services/database/gunzip.h"
#include "services/database/restore.h"

namespace tarnwick::services {

namespace {

constexpr std::string_view MYSQL_MARKER = "-- MySQL dump";
constexpr std::string_view MARIADB_MARKER = "-- MariaDB dump";
constexpr std::size_t CHUNK = 1 << 20;

bool marker_ends_at(const char* data, std::size_t end) {
    for (std::string_view marker : {MYSQL_MARKER, MARIADB_MARKER}) {
        if (end >= marker.size() &&
            std::string_view(data + end - marker.size(), marker.size()) == marker)
            return true;
    }
    return false;
}

// Looks at 16 positions at once for " dump" ending there; only those few candidates are compared
// in full. Used where 'p' is too common for memchr to skip far.
bool contains_marker_dense(const char* data, std::size_t from, std::size_t size) {
    constexpr std::size_t back = 4;  // " dump": the space stands 4 bytes before the 'p'
    std::size_t at = std::max(from, back);
    const __m128i p = _mm_set1_epi8('p'), m = _mm_set1_epi8('m'), u = _mm_set1_epi8('u'),
                  space = _mm_set1_epi8(' ');
    for (; at + 16 <= size; at += 16) {
        auto load = [&](std::size_t offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - offset));
        };
        __m128i hits = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(load(0), p), _mm_cmpeq_epi8(load(1), m)),
            _mm_and_si128(_mm_cmpeq_epi8(load(2), u), _mm_cmpeq_epi8(load(4), space)));
        for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits)); bits != 0;
             bits &= bits - 1) {
            if (marker_ends_at(data, at + static_cast<std::size_t>(__builtin_ctz(bits)) + 1))
                return true;
        }
    }
    for (; at < size; ++at) {
        if (data[at] == 'p' && marker_ends_at(data, at + 1)) return true;
    }
    return false;
}

// Both markers end in "dump": jump from one 'p' to the next with memchr, which scans far faster
// than a byte-wise search where 'p' is rare; where it turns out common, switch to the filter above.
bool contains_marker(const char* data, std::size_t size) {
    static_assert(MYSQL_MARKER.back() == 'p' && MARIADB_MARKER.back() == 'p');
    constexpr std::size_t dense_after =
        256;  // hits before the rest of the chunk goes the dense way
    std::size_t at = MYSQL_MARKER.size() - 1;
    for (std::size_t hits = 0; at < size; ++hits) {
        if (hits == dense_after) return contains_marker_dense(data, at, size);
        const auto* hit = static_cast<const char*>(std::memchr(data + at, 'p', size - at));
        if (hit == nullptr) return false;
        at = static_cast<std::size_t>(hit - data) + 1;
        if (marker_ends_at(data, at)) return true;
    }
    return false;
}

constexpr std::size_t OVERLAP = MARIADB_MARKER.size() - 1;

// The inflated text, searched as the restore will read it; the decoding stops at the marker.
// Bytes that do not decode before it make no dump; a failed read is told as unreadable.
DumpMarkerSearch search_compressed(platform::FileHandle& file) {
    std::vector<char> buffer;
    buffer.reserve(OVERLAP + 8 * 1024);
    bool found = false;
    auto decoded = gunzip_into(
        file, [&](std::span<const unsigned char> bytes) -> std::expected<bool, std::string> {
            buffer.insert(buffer.end(), bytes.begin(), bytes.end());
            if (contains_marker(buffer.data(), buffer.size())) {
                found = true;
                return false;
            }
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(
                                                            std::min(OVERLAP, buffer.size())));
            return true;
        });
    if (found) return DumpMarkerSearch::found;
    if (!decoded && !is_gzip_data_error(decoded.error())) return DumpMarkerSearch::unreadable;
    return DumpMarkerSearch::absent;
}

}  // namespace

DumpMarkerSearch search_dump_marker(const std::filesystem::path& path) {
    // A folder is refused here; a device or pipe before its first read, since /dev/zero or a
    // pipe nobody closes would never end.
    auto file = platform::FileHandle::open_for_reading(path);
    if (!file || !file->is_regular()) return DumpMarkerSearch::unreadable;
    if (backup_kind(path.string()) == BackupKind::compressed_dump) return search_compressed(*file);
    const std::size_t overlap = OVERLAP;
    std::vector<char> buffer(overlap + CHUNK);
    std::size_t kept = 0;  // tail of the previous chunk, so a marker across the seam is seen
    for (;;) {
        auto got =
            file->read(std::span(reinterpret_cast<unsigned char*>(buffer.data()) + kept, CHUNK));
        if (!got) return DumpMarkerSearch::unreadable;
        if (*got == 0) break;
        std::size_t size = kept + *got;
        if (contains_marker(buffer.data(), size)) return DumpMarkerSearch::found;
        kept = std::min(overlap, size);
        std::memmove(buffer.data(), buffer.data() + size - kept, kept);
    }
    return DumpMarkerSearch::absent;
}

}  // namespace tarnwick::services
