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
// The source is deflated in blocks of this size, each on a worker thread, each primed with the
// last 32 KiB before it, so the stream is one deflate stream whatever the number of threads.
// Larger blocks were no faster and gained only hundredths of a percent of size, while memory grows
// with them times the workers.
inline constexpr std::size_t GZIP_BLOCK_SIZE = 128 * 1024;
inline constexpr std::size_t GZIP_DICTIONARY_SIZE = 32 * 1024;
// At most this many blocks per worker are read, deflated or waiting to be written at once.
inline constexpr unsigned GZIP_BLOCKS_PER_THREAD = 2;
inline constexpr unsigned GZIP_MAX_THREADS = 16;

// The two ends of a compression as the encoder sees them: one system call at a time, failures
// as the system's error number. Files in production; tests hand in ends that fail the way disks
// do.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Bytes read into `buffer`, 0 at the end. Called from one thread at a time, not always the
    // caller's.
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

// Writes the gzip form of `source_path` into `destination_path` and leaves the source as it was.
// The output goes into a partial file created new beside the destination (partial_file.h), which
// replaces whatever stands at the destination once it is complete; only a device or pipe at the
// destination is written to directly. The failure texts: "Failed to open source file: {}",
// "Failed to create destination file: {}" (also when both paths name one file), "Compression
// failed: {}" and "Failed to finish compression: {}". After a failure the partial file is gone
// and the destination is as it was.
[[nodiscard]] std::expected<void, std::string> gzip_file(const std::string& source_path,
                                                         const std::string& destination_path);

// The machine's cores, at most GZIP_MAX_THREADS: the workers of one compression.
[[nodiscard]] unsigned gzip_threads();

// The encoder itself: header, level-6 deflate of everything the source gives, CRC-32 and length,
// then the sink's finish. One thread reads, `threads` deflate (at least one), the caller's thread
// writes; all of them have ended when it answers. The bytes do not depend on `threads`. Answers
// "Compression failed: {}" for a failure while copying and "Failed to finish compression: {}" for
// one while ending the stream (the last block, the trailer, the finish).
[[nodiscard]] std::expected<void, std::string> gzip_stream(ByteSource& source, ByteSink& sink,
                                                           unsigned threads = gzip_threads());

}  // namespace tarnwick::services
