/*
 * Creates a uniquely named partial file beside a final path, renames it into place or removes it
 * only while that path still names the opened file, and recovers the final name from a partial
 * name by fixed-length fields, with no lookup on disk.
 */
#include "services/database/partial_file.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "text/ascii.h"

namespace tarnwick::services {

namespace {

constexpr std::string_view UNIQUE_PART = "XXXXXX";

}  // namespace

std::expected<PartialFile, int> create_partial_file(const std::filesystem::path& final_path) {
    std::filesystem::path name = final_path.native() + std::string(PARTIAL_MARKER) +
                                 std::string(UNIQUE_PART) + std::string(PART_SUFFIX);
    // The suffix's length marks where the six placeholder characters end, so only they are
    // replaced.
    auto file = platform::FileHandle::create_unique(name, 0600, PART_SUFFIX.size());
    if (!file) return std::unexpected(file.error());
    return PartialFile{std::move(name), std::move(*file)};
}

namespace {

// A path that is gone or now names another file fails the identity comparison.
bool still_names(const PartialFile& partial) {
    auto identity = platform::file_identity(partial.path);
    return identity && *identity == partial.file.identity();
}

}  // namespace

std::expected<void, std::string> name_partial_file(PartialFile& partial,
                                                   const std::filesystem::path& to) {
    if (!still_names(partial))
        return std::unexpected(fmt::format("{} was replaced by another file while it was written",
                                           partial.path.string()));
    return platform::rename_over(partial.path, to);
}

void remove_partial_file(PartialFile& partial) {
    if (still_names(partial)) platform::remove_file_quietly(partial.path);
}

std::optional<std::string> final_name_of_partial(std::string_view name) {
    // Marker 10, unique part 6 and suffix 5 make 21: "shop.sql.tarnwick-a1B2c3.part" yields
    // "shop.sql".
    const std::size_t tail = PARTIAL_MARKER.size() + UNIQUE_PART.size() + PART_SUFFIX.size();
    // Using <= rather than < rejects a bare tail, which would leave an empty final name.
    if (name.size() <= tail || !name.ends_with(PART_SUFFIX)) return std::nullopt;
    std::string_view marked = name.substr(name.size() - tail, PARTIAL_MARKER.size());
    std::string_view unique =
        name.substr(name.size() - tail + PARTIAL_MARKER.size(), UNIQUE_PART.size());
    if (marked != PARTIAL_MARKER || !text::is_ascii_alnum(unique)) return std::nullopt;
    return std::string(name.substr(0, name.size() - tail));
}

}  // namespace tarnwick::services
