#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace tarnwick::services {

// The decoder's texts for data that does not decode.
inline constexpr std::string_view GZIP_BAD_HEADER_TEXT = "invalid gzip header";
inline constexpr std::string_view GZIP_BAD_DEFLATE_TEXT = "corrupt deflate stream";
inline constexpr std::string_view GZIP_BAD_CHECKSUM_TEXT =
    "corrupt gzip stream does not have a matching checksum";
inline constexpr std::string_view GZIP_TRUNCATED_TEXT = "unexpected end of file";
// Whole members followed by bytes that begin no other member: something was added to the file.
inline constexpr std::string_view GZIP_TRAILING_BYTES_TEXT =
    "the gzip data is followed by bytes that are not gzip data";
// Whether a failure text is one of the above: the data does not decode, as opposed to a read that
// failed.
[[nodiscard]] bool is_gzip_data_error(std::string_view text);

// Takes each piece of inflated bytes, at most 8 KiB at a time: true to go on, false when it has
// seen enough, or an error text that ends the decoding as its answer.
using InflatedSink =
    std::function<std::expected<bool, std::string>(std::span<const unsigned char> bytes)>;

// Decodes the gzip file read from `in` into `sink`, with the checks of gunzip_stream, so a
// reader can follow a compressed dump without writing it out. A sink that has seen enough ends
// the decoding at once, with success and nothing more checked.
[[nodiscard]] std::expected<void, std::string> gunzip_into(platform::FileHandle& in,
                                                           const InflatedSink& sink);

// Decodes the gzip file read from `in` into `out`, every member one after another, each
// with its CRC-32 and length checked. Anything after the last member that is not a gzip member
// (GZIP_TRAILING_BYTES_TEXT), an empty input and a cut-off member all fail. Streams through fixed
// buffers: 32 KiB read, at most 8 KiB written at a time. The error is the decoder's text or the
// system's text of a failed read or write.
[[nodiscard]] std::expected<void, std::string> gunzip_stream(platform::FileHandle& in,
                                                             platform::FileHandle& out);

}  // namespace tarnwick::services
