/*
 * Checks how the last window's tokens are joined to the transcript already held, so that a word
 * heard on both sides of the seam is neither doubled nor left cut off. The reconciliation takes
 * pieces, tokens and frames of both sides and answers with two counts: how many pieces to drop
 * from the end of the previous side and how many from the start of the current one. It rests on
 * the word helpers tested at the end, which find word boundaries in token pieces and reduce words
 * to a comparable core.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using Seam = AsrManager::SeamReconciliation;
using Pieces = std::vector<std::string>;

// "the cat sat": words at frames 10, 14, 18, 22 with the trailing word last.
AsrManager::SeamInputs seam(Pieces previousPieces, Pieces currentPieces, std::vector<int> currentFrames,
                            std::vector<int> currentTokens = {}) {
    // Previous tokens are numbered from 1 and current ones from 100, so their ids never match and
    // a repeat has to be found by its text.
    AsrManager::SeamInputs in;
    in.previousPieces = std::move(previousPieces);
    for (std::size_t i = 0; i < in.previousPieces.size(); ++i) {
        in.previousTokens.push_back(static_cast<int>(i + 1));
        in.previousTimestamps.push_back(10 + 4 * static_cast<int>(i));
    }
    // The result is dereferenced unchecked, so previousPieces must hold a word start after index
    // 0; a single word would give no index.
    in.trailingWordStart = static_cast<int>(*AsrManager::trailingWordStartIndex(in.previousPieces));
    in.currentPieces = std::move(currentPieces);
    in.currentTimestamps = std::move(currentFrames);
    if (currentTokens.empty())
        for (std::size_t i = 0; i < in.currentPieces.size(); ++i)
            currentTokens.push_back(100 + static_cast<int>(i));
    in.currentTokens = std::move(currentTokens);
    return in;
}

TEST(AsrManagerSeam, ReconcilesTheWindowSeam) {
    struct Case {
        const char *name;
        AsrManager::SeamInputs inputs;
        Seam expected;
    };
    const Pieces theCat{"\u2581I", "\u2581saw", "\u2581the", "\u2581cat"};
    // The same pieces and frames as the first row, plus a suppressed "cat" at frame 20. The
    // overlap's copy is thereby accounted for, so the "cat" at 23 is kept as a word of its own.
    auto guarded = seam(theCat, {"\u2581cat", "\u2581sat"}, {23, 28}, {40, 41});
    guarded.suppressedPieces = {"\u2581cat"};
    guarded.suppressedTimestamps = {20};
    // This and the next two break one agreement between the fields each. Such inputs must give {0,
    // 0}, leaving both sides as they are, rather than be indexed.
    auto inconsistentStart = seam(theCat, {"\u2581cat"}, {23});
    inconsistentStart.trailingWordStart = 0;
    auto inconsistentPieces = seam(theCat, {"\u2581cat"}, {23});
    inconsistentPieces.currentPieces.push_back("\u2581sat");
    auto inconsistentFrames = seam(theCat, {"\u2581cat"}, {23});
    inconsistentFrames.previousTimestamps.pop_back();
    // In the "hap" rows the previous word sits at frame 18. A window ending at 30 lets "happy"
    // replace it, but one ending at 21 does not, although 21 is past 18: the previous end lies
    // beyond the last timestamp. The "Don'", "t" row drops 2 because pieces are counted, not
    // words.
    const Case cases[] = {
        {"a repeated trailing word", seam(theCat, {"\u2581cat", "\u2581sat"}, {23, 28}), {0, 1}},
        {"a repeated confirmed word, then the trailing word",
         seam(theCat, {"\u2581the", "\u2581cat", "\u2581sat"}, {18, 22, 30}),
         {0, 2}},
        {"a cut-off word completed",
         seam({"\u2581I", "\u2581saw", "\u2581hap"}, {"\u2581happy", "\u2581day"}, {17, 30}),
         {1, 0}},
        {"completed, but the window does not reach past the previous end",
         seam({"\u2581I", "\u2581saw", "\u2581hap"}, {"\u2581happy", "\u2581day"}, {17, 21}),
         {0, 0}},
        {"’ equals ' and case does not matter",
         seam({"\u2581I", "\u2581don\u2019t"}, {"\u2581Don'", "t", "\u2581go"}, {15, 16, 30}),
         {0, 2}},
        {"a trailing comma", seam({"\u2581the", "\u2581cat", ","}, {"\u2581cat", "\u2581sat"}, {15, 28}), {0, 1}},
        {"a suppressed copy of the trailing word guards it", guarded, {0, 0}},
        {"a start before 1", inconsistentStart, {0, 0}},
        {"pieces and tokens of different lengths", inconsistentPieces, {0, 0}},
        {"previous frames missing one", inconsistentFrames, {0, 0}},
        {"no current tokens", seam(theCat, {}, {}), {0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(c.inputs), c.expected) << c.name;
}

TEST(AsrManagerSeam, WordNotions) {
    // A word that starts at index 0 is not reported, since nothing would be left before it.
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"\u2581a", "b"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"x", "\u2581a", "b"}), 1U);
    // A marked punctuation piece counts as a word start here, unlike in startsWordPiece. A leading
    // space marks a boundary just as the word mark does.
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"\u2581a", "\u2581."}), 1U);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"a", "b"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"\u2581a", " b"}), 1U);

    // The core is lower-cased, has the curly apostrophe made straight and loses outer punctuation;
    // inner apostrophes stay. Punctuation alone leaves nothing.
    EXPECT_EQ(AsrManager::wordCore({"\u2581Don", "\u2019", "t", ","}), "don't");
    EXPECT_EQ(AsrManager::wordCore({"\u2581\u00C9T\u00C9", "!"}), "\u00E9t\u00E9");
    EXPECT_EQ(AsrManager::wordCore({"\u2581\u00BF", "\u2581"}), "");

    EXPECT_TRUE(AsrManager::isPunctuationPiece("\u2581\u3002"));
    EXPECT_TRUE(AsrManager::isPunctuationPiece(" \u00BF\t"));
    EXPECT_FALSE(AsrManager::isPunctuationPiece("\u2581"));
    EXPECT_FALSE(AsrManager::isPunctuationPiece("\u2581a."));
    EXPECT_FALSE(AsrManager::isPunctuationPiece("+")); // a symbol, not punctuation

    const Pieces pieces{"\u2581rock", "'", "n", "\u2581'", "s", "\u2581.", "\u2581well", "-", "\u2581x"};
    EXPECT_TRUE(AsrManager::startsWordPiece(pieces, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece(pieces, 1));
    EXPECT_TRUE(AsrManager::startsWordPiece(pieces, 3)); // a joiner before a word piece
    EXPECT_FALSE(AsrManager::startsWordPiece(pieces, 5));
    // The extent is the index just past the word: pieces 0 to 2 form "rock'n", so it is 3.
    EXPECT_EQ(AsrManager::wordExtent(pieces, 0), 3U); // over the joiner and the piece after it
    EXPECT_EQ(AsrManager::wordExtent(pieces, 6), 7U); // a joiner before a boundary ends the word
    // Leading punctuation is skipped, and the next boundary ends the word.
    EXPECT_EQ(AsrManager::firstWordPieces({".", "\u2581a", "b", "\u2581c"}), (Pieces{"\u2581a", "b"}));
    // Each word carries the frame of its first piece, so "s" gets 4 from the apostrophe before it,
    // although its core drops that mark. The lone full stop yields no word.
    EXPECT_EQ(AsrManager::words(pieces, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9),
              (std::vector<AsrManager::WordAtFrame>{{"rock'n", 1}, {"s", 4}, {"well", 7}, {"x", 9}}));
    // Two frames for nine pieces: the walk ends with the shorter list.
    EXPECT_EQ(AsrManager::words(pieces, {1, 2}, 9),
              (std::vector<AsrManager::WordAtFrame>{{"rock", 1}})); // cut at the limit: the joiner is trimmed
    EXPECT_TRUE(AsrManager::words(pieces, {1, 2}, 0).empty());
}

} // namespace
} // namespace sonvale
