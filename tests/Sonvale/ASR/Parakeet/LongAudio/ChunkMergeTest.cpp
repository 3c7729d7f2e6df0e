#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using Tokens = std::vector<ChunkToken>;

ChunkProcessor processor() {
    return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::vector<float>{}), 0,
                          AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

std::vector<int> idsOf(const Tokens &tokens) {
    std::vector<int> ids;
    for (const auto &token : tokens)
        ids.push_back(token.token);
    return ids;
}

// Tokens with consecutive frames from `firstFrame`, confidence marking the side they come from.
Tokens run(std::vector<int> ids, int firstFrame, float confidence = 1.0f) {
    Tokens tokens;
    for (const int id : ids)
        tokens.push_back({id, firstFrame++, confidence, 1});
    return tokens;
}

// A transcript of words cut into overlapping chunks the way the chunked decoder sees them: every
// chunk holds the tokens whose frames lie in its span, tokens of the overlap appear in both chunks
// with the right chunk's frame off by one at random, and seams fall anywhere, inside words too.
// Word kinds cycle so that a token id never recurs within a few seconds; word k starts with a
// splice-safe id and continues with up to two ids of its own.
TEST(ChunkMerge, OverlappingChunksFoldBackIntoTheTranscript) {
    constexpr int kinds = 40;
    ChunkProcessor::TokenIdSet safeIds;
    for (int kind = 0; kind < kinds; ++kind)
        safeIds.insert(kind * 3);
    const auto chunker = processor();

    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

        Tokens transcript;
        int frame = uniform(0, 5);
        for (int word = 0; word < 120; ++word) {
            const int kind = word % kinds;
            const int pieces = uniform(1, 3);
            for (int piece = 0; piece < pieces; ++piece) {
                transcript.push_back({kind * 3 + piece, frame, 0.5f, 2});
                frame += uniform(2, 4);
            }
        }

        Tokens merged;
        const int overlapFrames = 25;
        for (int start = 0; start < frame;) {
            const int end = start + uniform(overlapFrames + 40, 180);
            Tokens chunk;
            for (const auto &token : transcript)
                if (token.timestamp >= start && token.timestamp < end) {
                    ChunkToken copy = token;
                    if (!merged.empty() && token.timestamp < start + overlapFrames)
                        copy.timestamp += uniform(-1, 1);
                    chunk.push_back(copy);
                }
            merged = merged.empty() ? chunk : chunker.mergeChunks(merged, chunk, safeIds, std::nullopt);
            start = end - overlapFrames;
            if (end >= frame)
                break;
        }

        ASSERT_EQ(idsOf(merged), idsOf(transcript)) << "seed " << seed;
        for (std::size_t i = 0; i < merged.size(); ++i)
            EXPECT_LE(std::abs(merged[i].timestamp - transcript[i].timestamp), 1) << "seed " << seed << " token " << i;
    }
}

TEST(ChunkMerge, SeamRules) {
    // Ids below 100 start words; ids from 100 continue them.
    ChunkProcessor::TokenIdSet safeIds;
    for (int id = 0; id < 100; ++id)
        safeIds.insert(id);
    const std::optional<ChunkProcessor::TokenIdSet> none;
    struct Case {
        const char *name;
        Tokens left, right;
        std::vector<int> want;
        bool useSafeIds = true;
    };
    const std::vector<Case> cases{
        {"empty left", {}, run({1, 2}, 10), {1, 2}},
        {"empty right", run({1, 2}, 10), {}, {1, 2}},
        {"no overlap in time", run({1, 2}, 10), run({1, 2}, 13), {1, 2, 1, 2}},
        {"one right token in its overlap window: midpoint cut",
         run({1, 2, 3}, 10),
         {{4, 12, 1, 1}, {5, 60, 1, 1}},
         {1, 2, 3, 5}},
        // Four left overlap tokens: a contiguous run of two is used as it is, the right tail follows.
        {"run of two suffices", run({1, 2, 7, 3}, 100), run({1, 2, 3, 8}, 100), {1, 2, 3, 8}},
        // Runs of one are too short: the common subsequence 1, 3 aligns them; gaps of equal length
        // between matches keep the left one.
        {"run of one falls back", run({1, 7, 3, 9}, 100), run({1, 6, 3, 8}, 100), {1, 7, 3, 8}},
        {"longer right gap wins", run({1, 7, 3, 4}, 100), run({1, 5, 6, 3, 8, 4}, 100), {1, 5, 6, 3, 8, 4}},
        // Two equally long runs (1 2 and 5 6): the one at the smaller left index aligns the seam.
        {"first of two equal runs", run({1, 2, 9, 5, 6}, 100), run({5, 6, 8, 1, 2, 7}, 101), {1, 2, 7}},
        // The left chunk ends inside the word 3+101: the whole word comes from the right chunk.
        {"seam word taken from the right",
         run({1, 2, 3}, 100),
         run({2, 3, 101, 102, 4}, 101, 0.25f),
         {1, 2, 3, 101, 102, 4}},
        {"right tail appended without word ids",
         run({1, 2, 3}, 100),
         run({2, 3, 101, 102, 4}, 101, 0.25f),
         {1, 2, 3, 101, 102, 4},
         false},
        // No word start in the right chunk before the seam: the left finishes its word and the right
        // resumes at its next word.
        {"seam word finished from the left",
         run({1, 2, 101, 102}, 100),
         run({101, 103, 5}, 102, 0.25f),
         {1, 2, 101, 102, 5}},
    };
    const auto chunker = processor();
    for (const auto &c : cases) {
        const Tokens merged = chunker.mergeChunks(c.left, c.right, c.useSafeIds ? safeIds : none, std::nullopt);
        EXPECT_EQ(idsOf(merged), c.want) << c.name;
    }

    // Matched tokens keep the left chunk's values; a seam word from the right keeps the right's.
    const auto doubled = chunker.mergeChunks(run({1, 2, 3}, 100, 0.9f), run({2, 3, 4}, 102, 0.1f), safeIds, {});
    EXPECT_EQ(doubled, (Tokens{{1, 100, 0.9f, 1}, {2, 101, 0.9f, 1}, {3, 102, 0.9f, 1}, {4, 104, 0.1f, 1}}));
    const auto seamWord = chunker.mergeChunks(run({1, 2, 3}, 100, 0.9f), run({2, 3, 101}, 101, 0.1f), safeIds, {});
    EXPECT_EQ(seamWord, (Tokens{{1, 100, 0.9f, 1}, {2, 101, 0.9f, 1}, {3, 102, 0.1f, 1}, {101, 103, 0.1f, 1}}));
}

TEST(ChunkMerge, MatchesNeedTheSameWordWithinHalfTheOverlap) {
    const auto chunker = processor();
    // "The"(10) and "the"(11) count as one word through the case-variant map; otherwise nothing
    // matches and the seam is cut at its midpoint, dropping the left's last word.
    const Tokens left{{1, 100, 1, 1}, {10, 106, 1, 1}};
    const Tokens right{{11, 103, 1, 1}, {3, 108, 1, 1}};
    const ChunkProcessor::CanonicalIdMap caseVariants{{10, 11}, {11, 11}};
    EXPECT_EQ(idsOf(chunker.mergeChunks(left, right, std::nullopt, caseVariants)), (std::vector<int>{1, 10, 3}));
    EXPECT_EQ(idsOf(chunker.mergeChunks(left, right, std::nullopt, ChunkProcessor::CanonicalIdMap{})),
              (std::vector<int>{1, 3}));
    EXPECT_EQ(idsOf(chunker.mergeChunks(left, right, std::nullopt, std::nullopt)), (std::vector<int>{1, 3}));

    // Starts 0.96 s apart still match; 1.04 s apart they do not (half of the 2 s overlap is the limit).
    const Tokens longLeft = run({1, 2, 3, 4, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}, 100);
    EXPECT_EQ(idsOf(chunker.mergeChunks(longLeft, run({2, 3, 4, 5}, 113), std::nullopt, {})),
              (std::vector<int>{1, 2, 3, 4, 5}));
    std::vector<int> cutAtMidpoint = idsOf(longLeft);
    cutAtMidpoint.insert(cutAtMidpoint.end(), {3, 4, 5});
    EXPECT_EQ(idsOf(chunker.mergeChunks(longLeft, run({2, 3, 4, 5}, 114), std::nullopt, {})), cutAtMidpoint);
}

TEST(ChunkMerge, MidpointCutKeepsWordsWhole) {
    ChunkProcessor::TokenIdSet safeIds{1, 2, 3};
    const Tokens left{{1, 0, 1, 1}, {2, 70, 1, 1}, {100, 74, 1, 1}};
    const auto chunker = processor();
    struct Case {
        const char *name;
        Tokens right;
        bool useSafeIds;
        std::vector<int> want;
    };
    const std::vector<Case> cases{
        {"left cut inside a word keeps the whole left list", {{101, 72, 1, 1}, {3, 110, 1, 1}}, true, {1, 2, 100, 3}},
        {"without word ids the cut stays", {{101, 72, 1, 1}, {3, 110, 1, 1}}, false, {1, 2, 3}},
        {"no word start on the right: the right cut stays",
         {{101, 72, 1, 1}, {102, 110, 1, 1}},
         true,
         {1, 2, 100, 102}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(idsOf(chunker.mergeChunks(left, c.right, c.useSafeIds ? std::optional(safeIds) : std::nullopt, {})),
                  c.want)
            << c.name;
}

} // namespace
} // namespace sonvale
