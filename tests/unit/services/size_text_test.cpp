/*
 * Checks that size_text writes byte counts in units of 1024 as the pages show them.
 */
#include "services/size_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::services {
namespace {

TEST(SizeText, ReadsAsThePagesShowSizes) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    };
    // Two decimals at most with trailing zeros dropped: 3 MB plus 10 KB is 3.0098 MB, shown 3.01;
    // TB is the largest unit, so 2048 TB stays so.
    const std::vector<Case> cases{
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {3 * 1024 * 1024 + 10 * 1024, "3.01 MB"},
        {std::uint64_t{5} << 30, "5 GB"},
        {std::uint64_t{2048} << 40, "2048 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarnwick::services
