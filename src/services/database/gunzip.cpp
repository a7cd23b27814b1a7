#include "services/database/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/system_error.h"

namespace tarnwick::services {

namespace {

constexpr std::size_t READ_SIZE = 32 * 1024;
constexpr std::size_t WRITE_SIZE = 8 * 1024;
// The decoder's output buffer, handed on in pieces of WRITE_SIZE: decoding into 8 KiB at a time
// took a fifth more time than into this.
constexpr std::size_t DECODE_SIZE = 128 * 1024;

class Inflater {
  public:
    Inflater() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ok_ = false;
};

// zlib's messages, in the words the restore reports them in.
std::string decoder_text(const char* message) {
    std::string_view text = message ? message : "";
    if (text == "incorrect header check" || text == "unknown compression method" ||
        text == "unknown header flags set" || text == "header crc mismatch") {
        return std::string(GZIP_BAD_HEADER_TEXT);
    }
    if (text == "incorrect data check" || text == "incorrect length check") {
        return std::string(GZIP_BAD_CHECKSUM_TEXT);
    }
    return std::string(GZIP_BAD_DEFLATE_TEXT);
}

}  // namespace

std::expected<void, std::string> gunzip_into(platform::FileHandle& in, const InflatedSink& sink) {
    Inflater inflater;
    if (!inflater.ok()) return std::unexpected(std::string("out of memory"));
    z_stream& stream = inflater.stream();
    std::vector<unsigned char> input(READ_SIZE);
    std::vector<unsigned char> output(DECODE_SIZE);
    bool in_member = false;    // bytes of the current member have been given to the decoder
    bool any_member = false;   // at least one member decoded whole
    bool output_full = false;  // the decoder may hold more output without new input
    // Filled in by the decoder: `done` tells that the current member's header has been read whole.
    gz_header header{};
    auto watch_header = [&] {
        header = gz_header{};
        return inflateGetHeader(&stream, &header) == Z_OK;
    };
    if (!watch_header()) return std::unexpected(std::string(GZIP_BAD_DEFLATE_TEXT));
    // After a whole member, bytes that do not open another one (the decoder marks a header
    // without gzip's two first bytes with -1; a lone byte is too short to open one) were added
    // to the file after it was written.
    auto failed = [&](std::string text) {
        bool no_member = header.done == -1 || (header.done == 0 && stream.total_in < 2);
        if (any_member && no_member) text = GZIP_TRAILING_BYTES_TEXT;
        return std::unexpected(std::move(text));
    };

    for (;;) {
        if (stream.avail_in == 0 && !output_full) {
            auto got = in.read(input);
            if (!got) return std::unexpected(platform::system_error_text(got.error()));
            if (*got == 0) {
                if (in_member) return failed(std::string(GZIP_TRUNCATED_TEXT));
                if (!any_member) return std::unexpected(std::string(GZIP_BAD_HEADER_TEXT));
                return {};
            }
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(*got);
        }
        if (stream.avail_in > 0) in_member = true;
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        int result = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = output.size() - stream.avail_out;
        output_full = stream.avail_out == 0;
        for (std::size_t at = 0; at < produced; at += WRITE_SIZE) {
            auto taken = sink(std::span<const unsigned char>(output.data() + at,
                                                             std::min(WRITE_SIZE, produced - at)));
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) return {};
        }
        switch (result) {
            case Z_OK:
            case Z_BUF_ERROR:  // needs more input; read on
                break;
            case Z_STREAM_END:
                // The trailer has been checked; whatever follows must be another member.
                any_member = true;
                in_member = false;
                if (inflateReset(&stream) != Z_OK || !watch_header())
                    return std::unexpected(std::string(GZIP_BAD_DEFLATE_TEXT));
                break;
            case Z_MEM_ERROR:
                return std::unexpected(std::string("out of memory"));
            default:
                return failed(decoder_text(stream.msg));
        }
    }
}

std::expected<void, std::string> gunzip_stream(platform::FileHandle& in,
                                               platform::FileHandle& out) {
    return gunzip_into(
        in, [&out](std::span<const unsigned char> bytes) -> std::expected<bool, std::string> {
            auto written = out.write_all(bytes);
            if (!written) return std::unexpected(platform::system_error_text(written.error()));
            return true;
        });
}

bool is_gzip_data_error(std::string_view text) {
    return text == GZIP_BAD_HEADER_TEXT || text == GZIP_BAD_DEFLATE_TEXT ||
           text == GZIP_BAD_CHECKSUM_TEXT || text == GZIP_TRUNCATED_TEXT ||
           text == GZIP_TRAILING_BYTES_TEXT;
}

}  // namespace tarnwick::services
