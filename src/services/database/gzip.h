#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace tarnwick::services {

// The header of every compressed backup: deflate, no flags, no name, no time, XFL 0, no
// operating system. The same bytes for every file.
inline constexpr std::array<unsigned char, 10> GZIP_HEADER{0x1f, 0x8b, 0x08, 0x00, 0x00,
                                                           0x00, 0x00, 0x00, 0x00, 0xff};
inline constexpr int GZIP_LEVEL = 6;
inline constexpr std::size_t GZIP_READ_CHUNK = 8 * 1024;
inline constexpr std::size_t GZIP_OUTPUT_BUFFER = 32 * 1024;

// The two ends of a compression as the encoder sees them: one system call at a time, failures
// as the system's error number. Files in production; tests hand in ends that fail the way disks
// do.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Bytes read into `buffer`, 0 at the end.
    [[nodiscard]] virtual std::expected<std::size_t, int> read(std::span<unsigned char> buffer) = 0;
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Bytes taken from `data`, possibly fewer than given.
    [[nodiscard]] virtual std::expected<std::size_t, int> write(
        std::span<const unsigned char> data) = 0;
    // Puts everything written on the device and releases the sink.
    [[nodiscard]] virtual std::expected<void, int> finish() = 0;
};

// Writes the gzip form of `source_path` into `destination_path` (created, or emptied when it
// exists) and leaves the source as it was. The failure texts: "Failed to open source file: {}",
// "Failed to create destination file: {}" (also when both paths name one file), "Compression
// failed: {}" and "Failed to finish compression: {}". A destination that a failure leaves behind
// is no usable backup and is not removed.
[[nodiscard]] std::expected<void, std::string> gzip_file(const std::string& source_path,
                                                         const std::string& destination_path);

// The encoder itself: header, level-6 deflate of everything the source gives, CRC-32 and length,
// then the sink's finish. Answers "Compression failed: {}" for a failure while copying and
// "Failed to finish compression: {}" for one while ending the stream.
[[nodiscard]] std::expected<void, std::string> gzip_stream(ByteSource& source, ByteSink& sink);

}  // namespace tarnwick::services
