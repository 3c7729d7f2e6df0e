/*
 * Checks four ChunkProcessor passes over decoded tokens: mapping ids whose text differs only in
 * case to one id, picking the ids that start a word or are punctuation, keeping frames from going
 * backwards, and dropping a word repeated in another case close by. The first three are static and
 * get small hand-written tables. The last runs on an instance from processor(), with a vocabulary
 * built afresh for each case. No test feeds the result of one pass into another.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sonvale {
namespace {
namespace seam_cleanup_test {

using Tokens = std::vector<ChunkToken>;
using Vocabulary = ChunkProcessor::Vocabulary;

// The instance holds an empty sample source, because the expectations here depend only on the
// tokens and vocabulary handed to the call.
ChunkProcessor processor() {
    return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::vector<float>{}), 0,
                          AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

TEST(SeamCleanup, CaseVariantGroupsMapToTheirLowerCaseMember) {
    struct Case {
        const char *name;
        Vocabulary vocabulary;
        // Each member of a group has an entry, the chosen one included: 7 and 9 both map to 9. An
        // id without a partner, such as 3, gets none, and if no group exists the result is nullopt
        // instead of an empty map.
        std::optional<ChunkProcessor::CanonicalIdMap> want;
    };
    const std::vector<Case> cases{
        {"lower-case member", {{7, "\u2581The"}, {9, "\u2581the"}, {3, "\u2581a"}}, {{{7, 9}, {9, 9}}}},
        {"no lower-case member: smallest id", {{8, "\u2581THE"}, {5, "\u2581The"}}, {{{8, 5}, {5, 5}}}},
        {"three members", {{4, "ab"}, {2, "AB"}, {6, "Ab"}}, {{{4, 4}, {2, 4}, {6, 4}}}},
        // "É" composed, "é" written as e plus a combining accent: one group under canonical equivalence.
        {"composed and decomposed", {{1, "\u2581\u00C9t\u00E9"}, {2, "\u2581e\u0301te\u0301"}}, {{{1, 2}, {2, 2}}}},
        {"no pairs", {{1, "\u2581the"}, {2, "\u2581a"}, {3, "."}}, std::nullopt},
        {"empty vocabulary", {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(c.vocabulary), c.want) << c.name;
}

TEST(SeamCleanup, SpliceSafeIdsStartWordsOrArePunctuation) {
    // Ids 5 and 11 are left out because a bare letter or digit could continue a word, 6 because it
    // is empty, and 7 because one letter outweighs its comma. A lone word mark (10) and a leading
    // ordinary space (2) both count as word starts.
    const Vocabulary vocabulary{{1, "\u2581the"}, {2, " the"},   {3, ","},      {4, "?!"},      {5, "s"}, {6, ""},
                                {7, "e,"},        {8, "\u20AC"}, {9, "\u00AB"}, {10, "\u2581"}, {11, "1"}};
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(vocabulary), (ChunkProcessor::TokenIdSet{1, 2, 3, 4, 8, 9, 10}));
    // An empty vocabulary gives nullopt, while a vocabulary with no qualifying piece gives an
    // empty set, so callers can tell the two apart.
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{1, "s"}}), ChunkProcessor::TokenIdSet{});
}

TEST(SeamCleanup, TimestampsNeverGoBack) {
    // Each frame becomes the largest seen so far: 10, 12, 11, 13, 9 turns into 10, 12, 12, 13, 13.
    // Order, ids and the other fields stay as they were.
    const Tokens tokens{{1, 10, 0.1f, 1}, {2, 12, 0.2f, 2}, {3, 11, 0.3f, 3}, {4, 13, 0.4f, 4}, {5, 9, 0.5f, 5}};
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps(tokens),
              (Tokens{{1, 10, 0.1f, 1}, {2, 12, 0.2f, 2}, {3, 12, 0.3f, 3}, {4, 13, 0.4f, 4}, {5, 13, 0.5f, 5}}));
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({{1, 5, 0.0f, 0}}), (Tokens{{1, 5, 0.0f, 0}}));
}

TEST(SeamCleanup, CaseVariantRepeatsCollapse) {
    // Words are written as pieces with their frames; the vocabulary is built from the pieces.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, int>> pieces;
        std::vector<std::string> want;
    };
    const std::string mark = "\u2581";
    // Of two neighbouring words that differ only in case, the one in lower case stays, whichever
    // comes first. If both have capitals the earlier stays. The gap limit is inclusive: 25 frames
    // still collapse, 26 do not.
    const std::vector<Case> cases{
        {"capitalised repeat dropped", {{mark + "the", 0}, {mark + "The", 20}}, {mark + "the"}},
        {"capitalised first dropped", {{mark + "The", 0}, {mark + "the", 20}}, {mark + "the"}},
        {"sentence end blocks",
         {{mark + "Hello", 0}, {".", 1}, {mark + "hello", 10}},
         {mark + "Hello", ".", mark + "hello"}},
        {"exact repeat untouched", {{mark + "the", 0}, {mark + "the", 10}}, {mark + "the", mark + "the"}},
        {"no letter first", {{mark + "2nd", 0}, {mark + "2ND", 10}}, {mark + "2nd", mark + "2ND"}},
        {"25 frames apart", {{mark + "the", 0}, {mark + "The", 25}}, {mark + "the"}},
        {"26 frames apart", {{mark + "the", 0}, {mark + "The", 26}}, {mark + "the", mark + "The"}},
        {"words of several pieces",
         {{mark + "The", 0}, {"re", 1}, {mark + "there", 5}, {",", 6}},
         {mark + "there", ","}},
        {"punctuation around the core", {{" \"the", 0}, {mark + "The,", 5}}, {" \"the"}},
        {"reference stays on the kept word",
         {{mark + "the", 0}, {mark + "The", 5}, {mark + "THE", 10}},
         {mark + "the"}},
        {"both with capitals: the later dropped", {{mark + "THE", 0}, {mark + "The", 5}}, {mark + "THE"}},
        {"composed and decomposed letters",
         {{mark + "\u00C9t\u00E9", 0}, {mark + "e\u0301te\u0301", 5}},
         {mark + "e\u0301te\u0301"}},
        {"unknown id: empty piece joins the word", {{mark + "the", 0}, {"", 1}, {mark + "The", 5}}, {mark + "the", ""}},
    };
    const auto chunker = processor();
    for (const auto &c : cases) {
        // The extra entry keeps the vocabulary from being empty, which would select the
        // pass-through checked at the end. Its id lies far above the positions used as token ids.
        Vocabulary vocabulary{{1000, "unused"}};
        Tokens tokens;
        for (const auto &[piece, frame] : c.pieces) {
            // Ids are positions, so equal texts still get different ids and words have to be
            // compared by their text. An empty piece uses up an id but gets no vocabulary entry,
            // which makes it the unknown id.
            const int id = static_cast<int>(tokens.size());
            if (!piece.empty())
                vocabulary[id] = piece;
            tokens.push_back({id, frame, 1.0f, 1});
        }
        std::vector<std::string> kept;
        for (const auto &token : chunker.collapseSeamWordDuplicates(tokens, vocabulary))
            kept.push_back(vocabulary.contains(token.token) ? vocabulary.at(token.token) : "");
        EXPECT_EQ(kept, c.want) << c.name;
    }

    const Tokens repeat{{1, 0, 1, 1}, {2, 5, 1, 1}};
    // Without a vocabulary no text can be compared, so the tokens come back unchanged.
    EXPECT_EQ(chunker.collapseSeamWordDuplicates(repeat, {}), repeat) << "empty vocabulary";
}

} // namespace seam_cleanup_test
} // namespace
} // namespace sonvale
