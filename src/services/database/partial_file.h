#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_handle.h"

namespace tarnwick::services {

// What a file is called while it is being written: the name it gets once complete, then this
// marker, six random letters and digits, and the suffix, "shop_20260301_020000.sql.tarnwick-
// a1B2c3.part". Nothing cut short by a failure or a kill ever looks like a backup, and no name a
// user or another program gives (a download's "shop.sql.part") is ever taken for one of these.
inline constexpr std::string_view PARTIAL_MARKER = ".tarnwick-";
inline constexpr std::string_view PART_SUFFIX = ".part";

// A partial file this program has just created: new, never through a link, the user's alone
// (0600 whatever the umask), open for reading and writing.
struct PartialFile {
    std::filesystem::path path;
    platform::FileHandle file;
};

// Creates the partial file of `final_path` in the same folder under a name nobody holds yet: a
// name that is taken, by a file or a link of anyone's, gets another one. The error is the
// system's number.
[[nodiscard]] std::expected<PartialFile, int> create_partial_file(
    const std::filesystem::path& final_path);

// Gives the partial file its final name, replacing what stands there, once it is complete and
// closed. Refused when the partial name no longer names the file that was written (someone
// renamed another one into its place meanwhile).
[[nodiscard]] std::expected<void, std::string> name_partial_file(PartialFile& partial,
                                                                 const std::filesystem::path& to);

// Removes the partial file, but only while its name still names the file that was created.
void remove_partial_file(PartialFile& partial);

// The name a file of that form will get, from its own name alone; nothing for any other name.
[[nodiscard]] std::optional<std::string> final_name_of_partial(std::string_view name);

}  // namespace tarnwick::services
