/*
 * Pins down which of several equally long common subsequences SequenceMatcher returns, not just
 * how long it is. Index pairs are compared exactly, because a change in how ties are traced would
 * pair different elements while the length stayed the same.
 */
#include "Sonvale/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonvale {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

Pairs pairsOf(const std::vector<SequenceMatch> &matches) {
    Pairs pairs;
    for (const auto &match : matches) {
        // Neighbouring matches are not merged into runs: two adjacent pairs come back as two
        // matches of length 1.
        EXPECT_EQ(match.length, 1);
        pairs.emplace_back(match.leftStartIndex, match.rightStartIndex);
    }
    return pairs;
}

TEST(SequenceMatcher, LongestCommonSubsequenceFollowsTheTraceRules) {
    const auto equal = [](char a, char b) { return a == b; };
    const auto always = [](char, char) { return true; };
    struct Case {
        std::string left, right;
        bool matchAll;
        Pairs want;
    };
    // When everything matches, the trace pairs the ends first: four elements against two give
    // (2,0) and (3,1), leaving the first two on the left unpaired.
    const std::vector<Case> cases{
        {"abc", "xyz", false, {}},
        {"abc", "ac", false, {{0, 0}, {2, 1}}},
        // Tie in the table: the right index moves first, so the b's pair up.
        {"ab", "ba", false, {{1, 0}}},
        {"abcd", "xy", true, {{2, 0}, {3, 1}}},
        {"ab", "wxyz", true, {{0, 2}, {1, 3}}},
        {"", "ab", false, {}},
    };
    for (const auto &c : cases) {
        const std::vector<char> left(c.left.begin(), c.left.end());
        const std::vector<char> right(c.right.begin(), c.right.end());
        const auto matches = c.matchAll ? SequenceMatcher::findLongestCommonSubsequence(left, right, always)
                                        : SequenceMatcher::findLongestCommonSubsequence(left, right, equal);
        EXPECT_EQ(pairsOf(matches), c.want) << c.left << " / " << c.right;
    }
}

TEST(SequenceMatcher, WorksAcrossElementTypes) {
    const std::vector<int> left{1, 2, 3};
    const std::vector<std::string> right{"2", "3"};
    // The predicate takes the left element first, so the two sides may have different types.
    const auto matches = SequenceMatcher::findLongestCommonSubsequence(
        left, right, [](int a, const std::string &b) { return std::to_string(a) == b; });
    EXPECT_EQ(pairsOf(matches), (Pairs{{1, 0}, {2, 1}}));
}

} // namespace
} // namespace sonvale
