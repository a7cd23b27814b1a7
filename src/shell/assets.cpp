/*
 * Maps a request path to a key of the embedded asset table and returns that entry's bytes, either
 * copied as stored or Brotli-decompressed to the size the build recorded. The lookup scans the
 * entries in order and compares keys exactly, so the first matching entry wins.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace tarnwick::shell {

std::string asset_key_for(std::string_view request_path) {
    auto end = request_path.find_first_of("?#");
    if (end != std::string_view::npos) request_path = request_path.substr(0, end);
    // The query or fragment is cut first, so "/?v=2" becomes "/" and then "/index.html", and
    // "app.js#x" becomes "/app.js".
    if (request_path.empty() || request_path == "/") return "/index.html";
    std::string key;
    if (request_path.front() != '/') key.push_back('/');
    key.append(request_path);
    return key;
}

std::optional<Asset> find_asset(const AssetTable& table, std::string_view request_path) {
    auto key = asset_key_for(request_path);
    for (const auto& entry : table.entries) {
        if (entry.key != key) continue;
        Asset asset{std::string(entry.content_type), {}};
        if (entry.encoding == AssetEncoding::identity) {
            asset.bytes.assign(reinterpret_cast<const char*>(entry.stored.data()),
                               entry.stored.size());
            return asset;
        }
        asset.bytes.resize(entry.unpacked_size);
        std::size_t size = entry.unpacked_size;
        auto result = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size,
                                              reinterpret_cast<uint8_t*>(asset.bytes.data()));
        // A size mismatch also counts as failure, because a stream that decodes to fewer bytes
        // than unpacked_size would leave a zero-filled tail from the resize.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.unpacked_size)
            return std::nullopt;
        return asset;
    }
    return std::nullopt;
}

}  // namespace tarnwick::shell
