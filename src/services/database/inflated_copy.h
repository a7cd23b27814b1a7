#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "services/database/gunzip.h"

namespace tarnwick::services {

// The plain SQL name of a compressed dump: the path without every trailing ".gz".
[[nodiscard]] std::string inflated_file_path(const std::string& backup_path);
// Whether `name`, a file name alone, is that of an inflated copy of `backup_path` beside it: a
// partial name (partial_file.h) of the plain SQL name.
[[nodiscard]] bool is_inflated_copy_name(const std::string& backup_path, const std::string& name);
// Whether `name`, a file name alone, is that of an inflated copy in the private temporary folder.
[[nodiscard]] bool is_temporary_copy_name(const std::string& name);

// Neither the folder beside the backup nor the private temporary folder had room for the copy;
// {} is the size needed ("1.5 GB"), "at least ..." where the gzip file does not tell it whole.
inline constexpr std::string_view NO_ROOM_TEXT =
    "There is no room to inflate the backup: it needs {} free (beside the backup and in the "
    "temporary folder)";

// A compressed dump inflated for one load, private to the user, read from its first byte. The
// file goes when this does, and on the program's way out; only the file this created is removed.
class InflatedCopy {
  public:
    InflatedCopy(std::filesystem::path path, platform::FileHandle file);
    InflatedCopy(const InflatedCopy&) = delete;
    InflatedCopy& operator=(const InflatedCopy&) = delete;
    ~InflatedCopy();
    [[nodiscard]] platform::FileHandle& file() { return file_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    platform::FileHandle file_;
};

// Inflates the gzip file `backup`, opened from `backup_path` and read from its start, into a copy
// beside it: a partial file of the plain SQL name, created new. Where that folder refuses the copy
// (read-only, no right to write, full, or the file too large for it), the private temporary folder
// takes it instead. The error is the decoder's text, the system's text of a failed read, create or
// write, or NO_ROOM_TEXT when neither folder had room; nothing of a failed copy stays.
//
// Each copy begun (beside the backup, then in the temporary folder) asks `new_reader`, when given,
// for a sink that takes the inflated bytes from the first one on, each piece once the copy holds
// it, so the copy needs no reading of its own. A sink that has seen enough ends the copy there:
// the answer is then that shorter copy, nothing after it decoded or checked. A sink's error ends
// the inflation as its answer.
[[nodiscard]] std::expected<std::unique_ptr<InflatedCopy>, std::string> inflate_backup(
    platform::FileHandle& backup, const std::string& backup_path,
    const std::function<InflatedSink()>& new_reader = {});

}  // namespace tarnwick::services
