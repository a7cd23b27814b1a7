#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace tarnwick::platform {

// A file of this user's that the program rewrites for them (a server's configuration file in a
// stack folder that another user may have made). Opened once: every link on the way must belong
// to this user or to the administrator (root here), so that nobody else's link can point the edit
// at one of this user's own files, and the file itself must be a regular file of this user or the
// administrator. The folder that holds it stays open, so its replacement lands beside the file
// that was checked, whatever is renamed meanwhile.
class UserFile {
  public:
    // The system's error number on failure: EACCES for a link or file of another user, EINVAL
    // (not_a_regular_file_error) for anything but a regular file, ELOOP for too many links or
    // for a link put in the checked file's place.
    [[nodiscard]] static std::expected<UserFile, int> open(const std::filesystem::path& path);

    UserFile(UserFile&& other) noexcept;
    UserFile& operator=(UserFile&& other) noexcept;
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;
    ~UserFile();

    // The opened file, for reading its content.
    [[nodiscard]] FileHandle& handle() { return file_; }

    // Gives the file the content `bytes`, keeping its permission bits, owner and group: a new file
    // beside it is renamed over it, so readers see the old content or the new. Only where the
    // folder refuses new files is the file written in place. Refused with the system's error
    // number when this user may not write the file itself.
    [[nodiscard]] std::expected<void, int> replace(std::string_view bytes);

  private:
    UserFile(int folder, std::string name, FileHandle file, int write_error)
        : folder_(folder),
          name_(std::move(name)),
          file_(std::move(file)),
          write_error_(write_error) {}
    int folder_ = -1;
    std::string name_;
    FileHandle file_;
    int write_error_ = 0;  // why the file could not be opened for writing; 0 when it could
};

}  // namespace tarnwick::platform
