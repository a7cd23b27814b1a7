#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Which file a path or handle names, whatever the path's text: device and inode here, volume
// serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file that `path` names, links followed, or the system's error number.
[[nodiscard]] std::expected<FileIdentity, int> file_identity(const std::filesystem::path& path);

// The system's error numbers for a folder, device, pipe or socket where a plain file is expected,
// and for a file larger than its reader takes: EINVAL and EFBIG here.
[[nodiscard]] int not_a_regular_file_error();
[[nodiscard]] int file_too_large_error();

// An open file, closed when the handle goes away. Every failure is the system's error number
// (for system_error_text). A call that a signal interrupts is repeated here, so no caller ever
// sees an interruption.
class FileHandle {
  public:
    // Opens an existing file for sequential reading. A folder is refused as the system refuses
    // it elsewhere, so it fails here and not at the first read. Opening never waits for a pipe's
    // writer; reads do.
    [[nodiscard]] static std::expected<FileHandle, int> open_for_reading(
        const std::filesystem::path& path);
    // Like open_for_reading, but a link at the last component is refused.
    [[nodiscard]] static std::expected<FileHandle, int> open_for_reading_no_link(
        const std::filesystem::path& path);
    // Creates a file that must not exist yet (EEXIST if it does), for reading and writing.
    [[nodiscard]] static std::expected<FileHandle, int> create_new(
        const std::filesystem::path& path, unsigned mode);
    // Takes over a descriptor the caller opened (or, when negative, reports the open's errno);
    // it is closed on failure too.
    [[nodiscard]] static std::expected<FileHandle, int> adopt(int fd);
    // Opens a file for writing, created with `mode` (less the umask) when missing. An existing
    // file is not emptied yet, so the caller can still check what it opened.
    [[nodiscard]] static std::expected<FileHandle, int> open_for_writing(
        const std::filesystem::path& path, unsigned mode);

    // Creates a new file whose name is `name_template` with the six characters "XXXXXX" that
    // stand before its last `suffix_length` characters made unique (written back into
    // `name_template`); the file gets exactly `mode`.
    [[nodiscard]] static std::expected<FileHandle, int> create_unique(
        std::filesystem::path& name_template, unsigned mode, std::size_t suffix_length = 0);

    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    [[nodiscard]] FileIdentity identity() const { return identity_; }
    // Permission bits of the file as it was opened.
    [[nodiscard]] unsigned mode() const { return mode_; }
    // A plain file: no folder, pipe, socket or device.
    [[nodiscard]] bool is_regular() const { return regular_; }
    // Size, owner's user id and group id as the file was opened.
    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] std::uint32_t owner() const { return owner_; }
    [[nodiscard]] std::uint32_t group() const { return group_; }
    // The system's descriptor, for handing the file to a child process. Still owned here.
    [[nodiscard]] int native() const { return fd_; }
    // Hands the descriptor over to a library that closes it itself; the handle holds none after.
    [[nodiscard]] int release_native();

    // Empties a regular file; devices and pipes have nothing to empty.
    [[nodiscard]] std::expected<void, int> truncate();
    // The whole content of a regular file of at most `limit` bytes, read from where the handle
    // stands. Anything but a regular file fails before a byte is read (a device or pipe may never
    // end), and so does a larger file; one that grows past the limit while it is read fails too.
    [[nodiscard]] std::expected<std::string, int> read_whole(std::size_t limit);
    // One read: the bytes read, 0 at the end.
    [[nodiscard]] std::expected<std::size_t, int> read(std::span<unsigned char> buffer);
    // One write: the bytes written, possibly fewer than given.
    [[nodiscard]] std::expected<std::size_t, int> write(std::span<const unsigned char> data);
    // Writes all of `data`, repeating short writes. A write that takes no byte at all fails with
    // the system's input/output error (EIO here): a device that stops taking data cannot hold
    // the caller forever.
    [[nodiscard]] std::expected<void, int> write_all(std::span<const unsigned char> data);
    // The same for text.
    [[nodiscard]] std::expected<void, int> write_all(std::string_view text);
    // Back to the first byte, for reading the same file again.
    [[nodiscard]] std::expected<void, int> rewind();
    // Closes now; the first failure the system reports.
    [[nodiscard]] std::expected<void, int> close();
    // Starts putting what was written so far on the device, without waiting for it, so a later
    // sync_and_close of a large file has little left to wait for. Only a hint: nothing fails.
    void start_writeback();
    // Puts a regular file's data on the device, then closes the handle; the first failure of
    // either. Errors that a full or failing disk reports late show up here.
    [[nodiscard]] std::expected<void, int> sync_and_close();

  private:
    [[nodiscard]] static std::expected<FileHandle, int> handle_of(int fd, bool refuse_folder);
    [[nodiscard]] static std::expected<FileHandle, int> open_reading(
        const std::filesystem::path& path, int extra_flags);
    FileHandle(int fd, FileIdentity identity, unsigned mode, bool regular, std::uint64_t size,
               std::uint32_t owner, std::uint32_t group)
        : fd_(fd),
          identity_(identity),
          mode_(mode),
          regular_(regular),
          size_(size),
          owner_(owner),
          group_(group) {}
    int fd_ = -1;
    FileIdentity identity_;
    unsigned mode_ = 0;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::uint32_t owner_ = 0;
    std::uint32_t group_ = 0;
};

}  // namespace tarnwick::platform
