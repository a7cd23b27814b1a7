#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::shell {

enum class AssetEncoding { identity, brotli };

// One packed front-end file as the build embedded it.
struct PackedAsset {
    std::string_view key;           // "/index.html", "/assets/index-1a2b3c.js"
    std::string_view content_type;  // "text/html", "text/javascript", ...
    AssetEncoding encoding = AssetEncoding::identity;
    std::span<const unsigned char> stored;  // the bytes as embedded (compressed when brotli)
    std::size_t unpacked_size = 0;
};

struct AssetTable {
    std::span<const PackedAsset> entries;
};

// A file ready to serve: its content type and its bytes, decompressed.
struct Asset {
    std::string content_type;
    std::string bytes;
};

// The table key a request path stands for: the query and fragment dropped, "/" (or nothing)
// meaning "/index.html", a leading "/" added when missing.
[[nodiscard]] std::string asset_key_for(std::string_view request_path);

// The file under the key of `request_path`, decompressed; nullopt when the table has no such key
// (or, which a build never produces, its stored bytes do not decompress).
[[nodiscard]] std::optional<Asset> find_asset(const AssetTable& table,
                                              std::string_view request_path);

// The content type the packer gives a file name, by its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view file_name);

// The front end packed into the executable at build time. Defined by the generated source of the
// tarnwick_assets library, which the program and the test host link (the core library does not).
[[nodiscard]] const AssetTable& packed_front_end();

}  // namespace tarnwick::shell
