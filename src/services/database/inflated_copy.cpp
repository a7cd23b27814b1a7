#include "services/database/inflated_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "services/database/gunzip.h"
#include "services/database/partial_file.h"
#include "services/size_text.h"
#include "text/ascii.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TEMPORARY_PREFIX = "tarnwick-inflated-";
constexpr std::string_view UNIQUE_PART = "XXXXXX";
// Deflate gives at most 1032 bytes for each byte it reads: up to this size of a gzip file, the
// length in its trailer (the inflated size modulo 4 GiB) cannot have wrapped.
constexpr std::uint64_t UNWRAPPED_GZIP_SIZE = (std::uint64_t{1} << 32) / 1032;

// A folder that will not take the copy, where another folder may: as opposed to a failing disk.
bool refuses_copy(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS ||
           error == EACCES || error == EPERM;
}

// Creates the copy beside the backup under a name nobody holds; an existing file is never
// opened. The error is the system's number.
std::expected<std::unique_ptr<InflatedCopy>, int> create_beside(const std::string& backup_path) {
    // Private like the option files: the dump holds the database's data.
    auto partial = create_partial_file(inflated_file_path(backup_path));
    if (!partial) return std::unexpected(partial.error());
    return std::make_unique<InflatedCopy>(std::move(partial->path), std::move(partial->file));
}

std::expected<std::unique_ptr<InflatedCopy>, int> create_temporary(const fs::path& folder) {
    fs::path name = folder / (std::string(TEMPORARY_PREFIX) + std::string(UNIQUE_PART));
    auto file = platform::FileHandle::create_unique(name, 0600);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<InflatedCopy>(std::move(name), std::move(*file));
}

// Why filling a copy failed: the text for the user, and the system's number when a write failed.
struct FillFailure {
    std::string text;
    int write_error = 0;
};

// Inflates the backup from where it stands into the copy, and into `reader` when there is one,
// and puts the copy back at its start; `written` counts the bytes the copy took.
std::expected<void, FillFailure> fill(platform::FileHandle& backup, InflatedCopy& copy,
                                      std::uint64_t& written, const InflatedSink& reader) {
    int write_error = 0;
    auto decoded = gunzip_into(
        backup, [&](std::span<const unsigned char> bytes) -> std::expected<bool, std::string> {
            auto stored = copy.file().write_all(bytes);
            if (!stored) {
                write_error = stored.error();
                return std::unexpected(platform::system_error_text(stored.error()));
            }
            written += bytes.size();
            return reader ? reader(bytes) : true;
        });
    if (!decoded) return std::unexpected(FillFailure{decoded.error(), write_error});
    auto rewound = copy.file().rewind();
    if (!rewound) return std::unexpected(FillFailure{platform::system_error_text(rewound.error())});
    return {};
}

// The inflated length the gzip file's last trailer gives, taken from the file that is being
// inflated (not another one since put at its path).
std::optional<std::uint32_t> trailer_length(const platform::FileHandle& backup,
                                            const std::string& backup_path) {
    auto identity = platform::file_identity(backup_path);
    if (!identity || *identity != backup.identity() || backup.size() < 4) return std::nullopt;
    std::ifstream in(backup_path, std::ios::binary);
    unsigned char bytes[4] = {};
    if (!in.seekg(-4, std::ios::end) || !in.read(reinterpret_cast<char*>(bytes), 4))
        return std::nullopt;
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The length is the last member's alone and counts modulo 4 GiB, so it is a lower bound; it is
// the size itself only where it cannot have wrapped and agrees with what was written.
std::string no_room_text(const platform::FileHandle& backup, const std::string& backup_path,
                         std::uint64_t written) {
    auto length = trailer_length(backup, backup_path);
    std::uint64_t needed = std::max<std::uint64_t>(written, length.value_or(0));
    bool whole = length && *length >= written && backup.size() <= UNWRAPPED_GZIP_SIZE;
    std::string size = whole ? size_text(needed) : "at least " + size_text(needed);
    return fmt::format(fmt::runtime(NO_ROOM_TEXT), size);
}

}  // namespace

std::string inflated_file_path(const std::string& backup_path) {
    std::string path = backup_path;
    while (path.ends_with(".gz")) path.resize(path.size() - 3);
    return path;
}

bool is_inflated_copy_name(const std::string& backup_path, const std::string& name) {
    auto final_name = final_name_of_partial(name);
    return final_name && *final_name == fs::path(inflated_file_path(backup_path)).filename();
}

bool is_temporary_copy_name(const std::string& name) {
    if (!name.starts_with(TEMPORARY_PREFIX) ||
        name.size() != TEMPORARY_PREFIX.size() + UNIQUE_PART.size())
        return false;
    return text::is_ascii_alnum(std::string_view(name).substr(TEMPORARY_PREFIX.size()));
}

InflatedCopy::InflatedCopy(fs::path path, platform::FileHandle file)
    : path_(std::move(path)), file_(std::move(file)) {
    platform::remember_transient_file(path_);
}

InflatedCopy::~InflatedCopy() {
    (void)file_.close();
    auto identity = platform::file_identity(path_);
    if (identity && *identity == file_.identity()) platform::remove_file_quietly(path_);
    platform::forget_transient_file(path_);
}

std::expected<std::unique_ptr<InflatedCopy>, std::string> inflate_backup(
    platform::FileHandle& backup, const std::string& backup_path,
    const std::function<InflatedSink()>& new_reader) {
    // A copy begun again in the other folder is read again from its first byte.
    auto next_reader = [&new_reader] { return new_reader ? new_reader() : InflatedSink{}; };
    std::uint64_t written = 0;  // the most any folder took before it refused
    std::string refusal;        // why the folder beside the backup refused the copy
    auto beside = create_beside(backup_path);
    if (beside) {
        auto filled = fill(backup, **beside, written, next_reader());
        if (filled) return std::move(*beside);
        if (!refuses_copy(filled.error().write_error)) return std::unexpected(filled.error().text);
        beside->reset();  // no half copy stays while the other folder is tried
        refusal = filled.error().text;
        auto rewound = backup.rewind();
        if (!rewound) return std::unexpected(platform::system_error_text(rewound.error()));
    } else if (refuses_copy(beside.error())) {
        refusal = platform::system_error_text(beside.error());
    } else {
        return std::unexpected(platform::system_error_text(beside.error()));
    }

    auto folder = platform::user_temp_dir();
    if (!folder) return std::unexpected(refusal);
    auto temporary = create_temporary(*folder);
    if (!temporary) {
        if (!refuses_copy(temporary.error()))
            return std::unexpected(platform::system_error_text(temporary.error()));
        return std::unexpected(no_room_text(backup, backup_path, written));
    }
    std::uint64_t written_here = 0;
    auto filled = fill(backup, **temporary, written_here, next_reader());
    if (filled) return std::move(*temporary);
    if (!refuses_copy(filled.error().write_error)) return std::unexpected(filled.error().text);
    temporary->reset();
    return std::unexpected(no_room_text(backup, backup_path, std::max(written, written_here)));
}

}  // namespace tarnwick::services
