#include "Sonvale/TTS/Shared/BpeRankMerger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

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

// The merge as its rule reads: each round scans the word for the lowest-ranked pair, leftmost first.
Symbols mergedRoundByRound(Symbols symbols, const BpeRankMerger::Ranks &ranks) {
    for (;;) {
        std::optional<std::size_t> best;
        int bestRank = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks.find(symbols[i] + " " + symbols[i + 1]);
            if (found != ranks.end() && (!best || found->second < bestRank)) {
                best = i;
                bestRank = found->second;
            }
        }
        if (!best)
            return symbols;
        symbols[*best] += symbols[*best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
    }
}

TEST(BpeRankMergerTest, GivesTheRoundByRoundResultOnRandomWords) {
    // Three letters with ranks for many of their pairs and pairs of pairs, equal ranks included.
    std::mt19937 engine(7);
    const Symbols letters{"a", "b", "c"};
    BpeRankMerger::Ranks ranks;
    std::uniform_int_distribution<int> rank(0, 5);
    Symbols pieces = letters;
    for (const auto &x : letters)
        for (const auto &y : letters)
            pieces.push_back(x + y);
    for (const auto &x : pieces)
        for (const auto &y : pieces)
            if (engine() % 3 != 0)
                ranks[x + " " + y] = rank(engine);
    std::uniform_int_distribution<std::size_t> letter(0, 2), length(0, 40);
    for (int word = 0; word < 300; ++word) {
        Symbols symbols(length(engine));
        for (auto &symbol : symbols)
            symbol = letters[letter(engine)];
        EXPECT_EQ(BpeRankMerger::merge(symbols, ranks), mergedRoundByRound(symbols, ranks)) << word;
    }
}

TEST(BpeRankMergerTest, AVeryLongWordMergesWhole) {
    // 64,000 letters "abab…": pairs join level by level into pieces of 2, 4, … 128 letters.
    BpeRankMerger::Ranks ranks{{"a b", 0}};
    std::string piece = "ab";
    for (int level = 1; level < 7; ++level, piece += piece)
        ranks[piece + " " + piece] = level;
    Symbols symbols;
    for (int k = 0; k < 32000; ++k) {
        symbols.push_back("a");
        symbols.push_back("b");
    }
    const Symbols merged = BpeRankMerger::merge(symbols, ranks);
    ASSERT_EQ(merged.size(), 500U);
    EXPECT_TRUE(std::all_of(merged.begin(), merged.end(), [&](const std::string &s) { return s == piece; }));
}

} // namespace
} // namespace sonvale
