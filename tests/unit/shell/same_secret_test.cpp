/*
 * Tests same_secret: only a non-empty given text equal to the whole secret matches.
 */
#include "shell/same_secret.h"

#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

TEST(SameSecret, OnlyTheWholeSecretMatches) {
    struct Case {
        std::string_view given;
        std::string_view secret;
        bool same;
    };
    // The refused cases differ from the secret in letter case, are shorter, or are longer.
    const std::vector<Case> cases{
        {"c0ffee", "c0ffee", true}, {"c0ffeE", "c0ffee", false},
        {"c0ffe", "c0ffee", false}, {"c0ffee0", "c0ffee", false},
        {"", "c0ffee", false},      {"", "", false},  // no secret: nothing is let in
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_secret(c.given, c.secret), c.same) << c.given << " / " << c.secret;
}

}  // namespace
}  // namespace tarnwick::shell
