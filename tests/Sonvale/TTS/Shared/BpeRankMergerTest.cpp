#include "Sonvale/TTS/Shared/BpeRankMerger.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using Symbols = std::vector<std::string>;

TEST(BpeRankMergerTest, MergesByRankThenLeftmostOnePairPerRound) {
    struct Case {
        const char *name;
        Symbols input;
        BpeRankMerger::Ranks ranks;
        Symbols expected;
    };
    const std::vector<Case> cases{
        {"no ranked pair stays split", {"x", "y", "z"}, {{"a b", 0}}, {"x", "y", "z"}},
        {"lower rank first", {"a", "b", "c"}, {{"a b", 5}, {"b c", 1}}, {"a", "bc"}},
        {"rank chain builds the word", {"a", "b", "c"}, {{"a b", 0}, {"ab c", 1}}, {"abc"}},
        // "a a a": the leftmost "a a" merges first, leaving "aa a", which has no rank.
        {"leftmost among equals", {"a", "a", "a"}, {{"a a", 0}}, {"aa", "a"}},
        // Both occurrences of "a b" merge, one per round, then "ab ab".
        {"repeated pair one at a time", {"a", "b", "a", "b"}, {{"a b", 0}, {"ab ab", 1}}, {"abab"}},
        {"single symbol untouched", {"q"}, {{"q q", 0}}, {"q"}},
        {"empty word", {}, {{"a b", 0}}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BpeRankMerger::merge(c.input, c.ranks), c.expected) << c.name;
}

} // namespace
} // namespace sonvale
