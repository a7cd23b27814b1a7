/*
 * Tests gunzip_into, which decodes gzip data from an open file handle and passes the output to a
 * callback in pieces. The callback returns true to continue, false to stop early with success, or
 * an error that ends decoding with that error. The input is made by the system gzip tool as two
 * concatenated members, so the decoder must carry on past the end of the first member.
 */
#include "services/database/gunzip.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/process.h"
#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

// Two members made by the real gzip tool, one after the other, as a split dump would be.
std::string two_members(const test::TempDir& dir, const std::string& first,
                        const std::string& second) {
    test::write_file(dir / "a", first);
    test::write_file(dir / "b", second);
    // sh -c receives the paths as $1 and $2, with the extra "sh" filling $0, so the paths are
    // never parsed as shell text.
    auto made = platform::run_tool("sh", {"-c", "gzip -c \"$1\"; gzip -c \"$2\"", "sh",
                                          (dir / "a").string(), (dir / "b").string()});
    EXPECT_TRUE(made && made->exit_code == 0);
    // On failure it returns an empty string, and the EXPECT above has already failed the test.
    return made ? made->stdout_bytes : "";
}

std::string random_text(std::size_t size) {
    // The fixed seed gives the same text on every run, so the 30,000-byte text is the start of the
    // 100,000-byte one.
    std::mt19937 generator(11);
    std::string text(size, ' ');
    for (auto& c : text) c = static_cast<char>('a' + generator() % 26);
    return text;
}

TEST(GunzipInto, HandsEveryMemberToTheSinkInPiecesOfAtMost8KiB) {
    test::TempDir dir;
    std::string first = random_text(100'000), second = random_text(30'000);
    test::write_file(dir / "both.gz", two_members(dir, first, second));
    auto in = platform::FileHandle::open_for_reading(dir / "both.gz");
    ASSERT_TRUE(in);
    std::string seen;
    std::size_t largest = 0;
    auto decoded = gunzip_into(
        *in, [&](std::span<const unsigned char> bytes) -> std::expected<bool, std::string> {
            seen.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            largest = std::max(largest, bytes.size());
            return true;
        });
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(seen == first + second);
    // With pieces of at most 8 KiB, the 130,000 decoded bytes need at least 16 calls.
    EXPECT_LE(largest, 8u * 1024);
    // Nothing was written beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              3);
}

TEST(GunzipInto, ASinkThatHasSeenEnoughOrFailsEndsTheDecoding) {
    test::TempDir dir;
    // The second member is empty, so cutting the data in half lands inside the first member's
    // compressed data.
    std::string good = two_members(dir, random_text(50'000), "");
    // Cut short: a sink that stops at its first piece never reaches the missing end.
    test::write_file(dir / "cut.gz", good.substr(0, good.size() / 2));
    struct Case {
        std::expected<bool, std::string> answer;
        std::expected<void, std::string> result;
    };
    // A false answer ends decoding with success. An error answer ends it with that same error.
    // Either way only one call is made, before the cut is reached.
    const std::vector<Case> cases{
        {false, {}},
        {std::unexpected(std::string("the sink is full")),
         std::unexpected(std::string("the sink is full"))},
    };
    for (const auto& c : cases) {
        auto in = platform::FileHandle::open_for_reading(dir / "cut.gz");
        ASSERT_TRUE(in);
        int calls = 0;
        auto decoded = gunzip_into(*in, [&](std::span<const unsigned char>) {
            ++calls;
            return c.answer;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(decoded, c.result);
    }
    // Read to its end, the same file is the truncation it is.
    auto in = platform::FileHandle::open_for_reading(dir / "cut.gz");
    ASSERT_TRUE(in);
    auto whole = gunzip_into(
        *in,
        [](std::span<const unsigned char>) -> std::expected<bool, std::string> { return true; });
    // Read to the end, the data stops in the middle of a member and yields GZIP_TRUNCATED_TEXT.
    EXPECT_EQ(whole, std::unexpected(std::string(GZIP_TRUNCATED_TEXT)));
}

}  // namespace
}  // namespace tarnwick::services
