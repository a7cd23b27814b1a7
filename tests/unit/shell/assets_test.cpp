/*
 * Tests how request paths map to asset keys and how content types follow the extension. Also tests
 * that the packed front-end table holds exactly the files of the packed folder, each
 * brotli-encoded, and returns their original bytes. find_asset is tried with query and fragment
 * suffixes, missing keys, a path that climbs out, and stored bytes that do not decode.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/fixtures.h"

namespace tarnwick::shell {
namespace {

TEST(Assets, RequestPathsMapToKeys) {
    struct Case {
        const char* path;
        const char* key;
    };
    // Empty and root paths, with or without a query or fragment, reduce to /index.html; the query
    // is dropped from other paths too.
    const std::vector<Case> cases{
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/?token=abc", "/index.html"},
        {"/#/splash", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html#/splash", "/index.html"},
        {"/assets/index-1a2b.js?v=1", "/assets/index-1a2b.js"},
        {"/logo.png", "/logo.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_key_for(c.path), c.key) << c.path;
}

TEST(Assets, ContentTypesFollowTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Case is ignored, and a dot in a folder name is not an extension: /dir.d/file falls back to
    // octet-stream.
    const std::vector<Case> cases{
        {"/index.html", "text/html"},
        {"/assets/index-x.js", "text/javascript"},
        {"/assets/index-x.css", "text/css"},
        {"/logo.png", "image/png"},
        {"/vite.svg", "image/svg+xml"},
        {"/icon.ico", "image/x-icon"},
        {"/LOGO.PNG", "image/png"},
        {"/data.bin", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

// Every file of the packed folder comes back byte for byte under its key, and nothing else is
// in the table.
TEST(Assets, PackedTableServesEveryFileOfTheFolderUnpacked) {
    const std::filesystem::path folder = TARNWICK_PACKED_DIR;
    std::set<std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // generic_string uses forward slashes, and a leading slash is added, so every key takes
        // the same form as a request path.
        auto key = "/" + std::filesystem::relative(entry.path(), folder).generic_string();
        keys.insert(key);
        auto asset = find_asset(packed_front_end(), key);
        ASSERT_TRUE(asset.has_value()) << key;
        EXPECT_EQ(asset->bytes, test::read_file(entry.path())) << key;
        EXPECT_EQ(asset->content_type, content_type_for(key)) << key;
    }
    ASSERT_TRUE(keys.contains("/index.html"));
    std::set<std::string> packed;
    for (const auto& entry : packed_front_end().entries) {
        packed.insert(std::string(entry.key));
        EXPECT_EQ(entry.encoding, AssetEncoding::brotli) << entry.key;
    }
    // Equal sets mean no packed entry lacks a file and no file lacks an entry.
    EXPECT_EQ(packed, keys);

    // A query-only path resolves to index.html, and its title tag confirms the real page came
    // back.
    auto index = find_asset(packed_front_end(), "/?token=x");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->bytes.find("<title>Tarnwick</title>"), std::string::npos);
    EXPECT_FALSE(find_asset(packed_front_end(), "/missing.js").has_value());
    EXPECT_FALSE(find_asset(packed_front_end(), "/../CMakeLists.txt").has_value());
}

TEST(Assets, CorruptStoredBytesAreNotServed) {
    static constexpr unsigned char GARBAGE[] = {0xff, 0x00, 0x13, 0x37};
    // Both entries hold the same four stored bytes. Under brotli they do not decode and nothing is
    // served; under identity they come back unchanged at full length.
    const PackedAsset entries[] = {
        {"/bad.js", "text/javascript", AssetEncoding::brotli, GARBAGE, 100},
        {"/plain.txt", "text/plain", AssetEncoding::identity, GARBAGE, sizeof GARBAGE},
    };
    AssetTable table{entries};
    EXPECT_FALSE(find_asset(table, "/bad.js").has_value());
    auto plain = find_asset(table, "/plain.txt");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->bytes.size(), sizeof GARBAGE);
}

}  // namespace
}  // namespace tarnwick::shell
