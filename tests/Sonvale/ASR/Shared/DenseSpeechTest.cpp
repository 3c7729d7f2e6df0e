#include "Sonvale/ASR/Shared/DenseSpeech.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

TEST(DenseSpeech, TokensBeforeRepeating) {
    const struct {
        std::vector<int> tokens;
        std::size_t kept;
    } cases[] = {
        {{}, 0},
        {{1, 2, 3, 4, 5}, 5},
        {{1, 2, 7, 7, 7, 7, 7}, 3},              // one token over and over: kept once
        {{1, 2, 7, 7, 7}, 5},                    // three times but only two repeats: speech may do that
        {{1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6}, 6}, // a run of three, three times
        {{4, 5, 6, 4, 5, 6, 4, 5, 6, 4}, 3},     // cut off mid-run
        {{4, 5, 6, 4, 5, 6, 4, 5}, 8},           // not yet three times
        {{4, 5, 4, 5}, 4},                       // twice only
        {{1, 2, 3, 1, 2, 4, 1, 2, 3}, 9},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokensBeforeRepeating(c.tokens), c.kept) << ::testing::PrintToString(c.tokens);
}

TEST(DenseSpeech, MergeReachHoldsTheOverlapOfTheDensestStretch) {
    // 97 tokens in 35 s and 60 in 21 s: the second is denser; 7 s of it hold 20 tokens, and half again 30.
    EXPECT_EQ(denseMergeReach(20, 112000, {{97, 560000}, {60, 336000}}), 30);
    EXPECT_EQ(denseMergeReach(32, 112000, {{97, 560000}, {60, 336000}}), 32);
    EXPECT_EQ(denseMergeReach(32, 80000, {{0, 0}, {200, 560000}}), 43);
}

} // namespace
} // namespace sonvale
