/*
 * Exercises transcribeChunk, which transcribes one window of a longer recording and joins it to
 * the tokens accumulated so far, and the SequenceMatcher searches for repeated runs. windowSet
 * scripts which token the encoder yields at which window-local frame. A test passes the earlier
 * tokens, their global frames and the window's frame offset, then compares the tokens that remain.
 * Tokens can vanish in two ways: they lie before the frame where emitting resumes, or they repeat
 * the accumulated ones.
 */
#include "ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using testing::parakeet::EncoderCall;
using testing::parakeet::FrameScripts;
using testing::parakeet::ScriptedParakeetSet;
using testing::parakeet::scriptedParakeetSet;
using testing::tdt::FrameScript;

constexpr int kPeriod = 50; // "."

// Word pieces "▁w<id>" and "." on id 50.
AsrModels::Vocabulary vocabularyWithPeriod() {
    AsrModels::Vocabulary vocabulary = testing::parakeet::wordVocabulary();
    vocabulary[kPeriod] = ".";
    return vocabulary;
}

// Tokens on window-local frames.
ScriptedParakeetSet windowSet(std::map<int, int> tokenAtFrame) {
    // The script ignores the encoder call, so the tokens appear at the same local frames in
    // whichever window is run. The lambda holds its own copy of the map, as this local ends with
    // the function.
    FrameScripts scripts;
    for (const auto &[frame, token] : tokenAtFrame)
        scripts[frame] = FrameScript{{token}};
    return scriptedParakeetSet(
        AsrModelVersion::v3, [scripts](const EncoderCall &) { return scripts; }, {"mel", "mel_length"},
        vocabularyWithPeriod());
}

// The token each decoder call was fed, in order.
std::vector<int> decoderTargets(const ScriptedParakeetSet &set) {
    std::vector<int> targets;
    for (const auto &call : set.decoder->calls())
        targets.push_back(static_cast<int>(call.at("targets")[0]));
    return targets;
}

TEST(AsrManagerWindow, TheFirstWindowIsAlignedAndContinuesTheCallersState) {
    auto set = windowSet({{2, 7}, {4, 8}});
    AsrManager manager(ASRConfig(), *set.models);
    TdtDecoderState state(2);
    state.lastToken = 3;
    const auto result = manager.transcribeChunk(std::vector<float>(48000, 0.0F), state, {}, std::nullopt, 0, false);
    // 48,000 samples are 37.5 encoder frames of 1280, and the first window is rounded up to 38 ×
    // 1280 = 48,640.
    EXPECT_EQ(set.audioLengths(), std::vector<std::int64_t>{48640});
    EXPECT_EQ(decoderTargets(set).front(), 3) << "no restart: the decoder goes on from the last token";
    EXPECT_EQ(result.tokens, (std::vector<int>{7, 8}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{2, 4}));
    EXPECT_EQ(result.confidences.size(), 2U);
    EXPECT_EQ(result.droppedPreviousTokens, 0);
}

TEST(AsrManagerWindow, RestartsBeforeTheTrailingWordAndSuppressesEarlierTokens) {
    struct Case {
        const char *name;
        std::vector<int> previous;
        std::optional<std::vector<int>> frames;
        int offset;
        bool restarted;
        std::vector<int> tokens; // window tokens at local frames 5 (token 7) and 20 (token 8)
    };
    // Resuming works on local frames and does not go below 0: an offset of 200 gives 120 − 200 − 5
    // = −85, so both tokens are emitted. The single word gives 111 − 100 − 5 = 6, which suppresses
    // the token at frame 5 but not the one at 20.
    const Case cases[] = {
        // Trailing word "▁w3" at frame 120: emitting resumes at local frame 120 − 100 − 5 = 15.
        {"anchored at the trailing word", {1, 2, 3}, std::vector<int>{100, 110, 120}, 100, true, {8}},
        {"an offset past the anchor emits from 0", {1, 2, 3}, std::vector<int>{100, 110, 120}, 200, true, {7, 8}},
        // Without a known trailing word the anchor is the largest frame: 130 − 100 − 5 = 25.
        {"frames not matching the tokens", {1, 2, 3}, std::vector<int>{130, 110}, 100, true, {}},
        {"a single accumulated word", {1}, std::vector<int>{111}, 100, true, {8}},
        {"no frames: no restart", {1, 2, 3}, std::nullopt, 100, false, {7, 8}},
    };
    for (const Case &c : cases) {
        auto set = windowSet({{5, 7}, {20, 8}});
        AsrManager manager(ASRConfig(), *set.models);
        TdtDecoderState state(2);
        state.lastToken = 3;
        const auto result =
            manager.transcribeChunk(std::vector<float>(48000, 0.0F), state, c.previous, c.frames, c.offset, false);
        EXPECT_EQ(result.tokens, c.tokens) << c.name;
        EXPECT_EQ(set.audioLengths(), std::vector<std::int64_t>{48000})
            << c.name << ": not aligned after a first window";
        // A restarted decoder is first fed the blank; without a restart it goes on from the
        // caller's last token, 3.
        EXPECT_EQ(decoderTargets(set).front(), c.restarted ? testing::tdt::kBlank : 3) << c.name;
        EXPECT_EQ(state.hiddenState.shape()[0], 2);
    }
}

TEST(AsrManagerWindow, DuplicateRemovalAtTheSeam) {
    struct Case {
        const char *name;
        std::vector<int> previous;
        std::optional<std::vector<int>> frames;
        std::map<int, int> window; // local frame → token
        int boundarySearchFrames;
        std::vector<int> kept;
    };
    // Without frames, a repeat needs at least two tokens in a row. In the boundary cases the run
    // 2, 3 starts at window token 2: a limit of 3 reaches it and removes everything up to its end,
    // also 9 and 10, while a limit of 2 does not. In the last case token 2 is at global frame 100
    // + 10 = 110, far from its earlier frame 12, so it stays. The period goes although its frame,
    // 116, is 12 after the accumulated one.
    const Case cases[] = {
        {"a repeated period is dropped first",
         {1, kPeriod},
         std::vector<int>{100, 104},
         {{16, kPeriod}, {20, 9}},
         20,
         {9}},
        {"a single-token overlap stays", {1, 2, 3}, std::nullopt, {{2, 3}, {6, 9}}, 20, {3, 9}},
        {"a two-token overlap goes", {1, 2, 3}, std::nullopt, {{2, 2}, {4, 3}, {6, 9}}, 20, {9}},
        {"a repeated run within the boundary search",
         {1, 2, 3, 4},
         std::nullopt,
         {{2, 9}, {4, 10}, {6, 2}, {8, 3}, {10, 11}},
         3,
         {11}},
        {"a repeated run beyond the boundary search",
         {1, 2, 3, 4},
         std::nullopt,
         {{2, 9}, {4, 10}, {6, 2}, {8, 3}, {10, 11}},
         2,
         {9, 10, 2, 3, 11}},
        // With frames, a repeat far from the accumulated token's frame is no duplicate.
        {"frames too far apart", {1, 2, 3}, std::vector<int>{10, 12, 14}, {{10, 2}, {12, 3}, {16, 9}}, 20, {2, 3, 9}},
    };
    for (const Case &c : cases) {
        TdtConfig tdt;
        tdt.boundarySearchFrames = c.boundarySearchFrames;
        const ASRConfig config({.tdtConfig = tdt});
        auto set = windowSet(c.window);
        AsrManager manager(config, *set.models);
        TdtDecoderState state(2);
        const auto result =
            manager.transcribeChunk(std::vector<float>(48000, 0.0F), state, c.previous, c.frames, 100, false);
        EXPECT_EQ(result.tokens, c.kept) << c.name;
        // Timestamps and confidences must be cut together with the tokens, or the lists would no
        // longer line up.
        EXPECT_EQ(result.timestamps.size(), c.kept.size()) << c.name;
        EXPECT_EQ(result.confidences.size(), c.kept.size()) << c.name;
    }
}

TEST(AsrManagerWindow, TheSeamDropsARepeatedTrailingWord) {
    // Accumulated "▁w1 ▁w2 ▁w3" at global frames 100, 110, 120; the window (offset 100) hears w3 again at
    // local frame 21 (global 121) and then w9.
    auto set = windowSet({{21, 3}, {30, 9}});
    AsrManager manager(ASRConfig(), *set.models);
    TdtDecoderState state(2);
    const auto result = manager.transcribeChunk(std::vector<float>(48000, 0.0F), state, {1, 2, 3},
                                                std::vector<int>{100, 110, 120}, 100, false);
    // Emitting resumes at local frame 120 − 100 − 5 = 15, so the second w3, at 21, is emitted and
    // has to be removed as a repeat. One token is enough here, unlike in the case without frames.
    // The window's copy goes and the accumulated one stays, hence no dropped previous tokens.
    EXPECT_EQ(result.tokens, std::vector<int>{9});
    EXPECT_EQ(result.timestamps, std::vector<int>{30});
    EXPECT_EQ(result.droppedPreviousTokens, 0);
}

TEST(SequenceMatcherSearches, SuffixPrefixAndBoundedSubstring) {
    using List = std::vector<int>;
    const auto same = [](int a, int b) { return a == b; };
    struct Case {
        List left, right;
        int limit;    // maximum overlap, or maximum search length
        int boundary; // 0: the suffix-prefix search
        std::optional<SequenceMatch> expected;
    };
    // A match holds the start in the left list, the start in the right list and the length. For 1,
    // 2, 3 and 2, 3, 4 the shared run 2, 3 starts at left 1 and right 0, which gives {1, 0, 2}.
    // The bounded search accepts a right start only below the boundary: start 2 fails with 2 and
    // passes with 3.
    const Case cases[] = {
        {{1, 2, 3}, {2, 3, 4}, 12, 0, SequenceMatch{1, 0, 2}},
        {{1, 2, 3}, {3, 4}, 12, 0, std::nullopt},   // one shared token is never an overlap
        {{1, 2, 3}, {1, 2, 3}, 2, 0, std::nullopt}, // the overlap is longer than allowed
        {{1, 2}, {1, 2}, 1, 0, std::nullopt},
        {{1, 2, 3, 4}, {9, 2, 3}, 15, 20, SequenceMatch{1, 1, 2}},
        {{1, 2, 3, 4}, {9, 9, 2, 3}, 15, 2, std::nullopt}, // starts at 2, beyond the boundary search
        {{1, 2, 3, 4}, {9, 9, 2, 3}, 15, 3, SequenceMatch{1, 2, 2}},
        {{1, 2, 3, 4}, {1, 2}, 2, 20, std::nullopt}, // only the last two left tokens are searched
        {{1, 2, 3, 4}, {1, 2}, 1, 20, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto found = c.boundary == 0
                               ? SequenceMatcher::findSuffixPrefixMatch(c.left, c.right, c.limit, same)
                               : SequenceMatcher::findBoundedSubstringMatch(c.left, c.right, c.limit, c.boundary, same);
        EXPECT_EQ(found, c.expected) << c.left.size() << "/" << c.right.size() << "/" << c.limit << "/" << c.boundary;
    }
}

} // namespace
} // namespace sonvale
