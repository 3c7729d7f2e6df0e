#include "Sonvale/ASR/Shared/DenseSpeech.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

TEST(DenseSpeech, MergeReachHoldsTheOverlapOfTheDensestStretch) {
    // 97 tokens in 35 s and 60 in 21 s: the second is denser; 7 s of it hold 20 tokens, and half again 30.
    EXPECT_EQ(denseMergeReach(20, 112000, {{97, 560000}, {60, 336000}}), 30);
    EXPECT_EQ(denseMergeReach(32, 112000, {{97, 560000}, {60, 336000}}), 32);
    EXPECT_EQ(denseMergeReach(32, 80000, {{0, 0}, {200, 560000}}), 43);
}

} // namespace
} // namespace sonvale
