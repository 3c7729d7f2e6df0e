#include "../TDT/ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using testing::parakeet::EncoderCall;
using testing::parakeet::EncoderScript;
using testing::parakeet::frameStampedSamples;
using testing::parakeet::recordingFrameScript;
using testing::parakeet::scriptedParakeetSet;
using testing::parakeet::stampedFrame;
using testing::parakeet::wordVocabulary;
using testing::tdt::FrameScript;
using Tokens = std::vector<ChunkToken>;

std::map<int, FrameScript> wordsAt(const std::map<int, int> &idByFrame) {
    std::map<int, FrameScript> words;
    for (const auto &[frame, id] : idByFrame)
        words.emplace(frame, FrameScript{{id}});
    return words;
}

// The vocabulary of the scripted models with a capitalised "▁W1" (40) and a word continuation "ab" (41).
ChunkProcessor::Vocabulary repairVocabulary() {
    auto vocabulary = wordVocabulary();
    vocabulary[40] = "\u2581W1";
    vocabulary[41] = "ab";
    vocabulary[42] = ",";
    return vocabulary;
}

// Repairs `tokens` over frame-stamped audio with a mel-context model (no empty-decode retries, so one
// window is one preprocessor call), and tells the first recording frame of every window decoded.
struct Repair {
    Tokens tokens;
    std::vector<std::optional<int>> windows;
};
Repair repair(const std::vector<float> &samples, const EncoderScript &script, const Tokens &tokens) {
    auto set = scriptedParakeetSet(AsrModelVersion::v2, script);
    AsrManager manager(ASRConfig(), *set.models);
    const auto total = static_cast<std::int64_t>(samples.size());
    const ChunkProcessor processor(std::make_shared<const ArrayAudioSampleSource>(samples), total,
                                   AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    ChunkProcessor::SeamRepairOptions options;
    options.vocabulary = repairVocabulary();
    options.spliceSafeTokenIds = ChunkProcessor::spliceSafeTokenIds(options.vocabulary);
    Repair result{processor.repairSeamGaps(tokens, manager, options), {}};
    for (const auto &call : set.preprocessor->calls())
        result.windows.push_back(stampedFrame(call.at("audio_signal")[0]));
    return result;
}

std::vector<int> idsOf(const Tokens &tokens) {
    std::vector<int> ids;
    for (const auto &token : tokens)
        ids.push_back(token.token);
    return ids;
}

TEST(SeamGapRepair, WhichGapsAreDecodedAndWhichWordsAreKept) {
    // Word 1 at frame 10 (one frame long) and word 2 at the gap's end: the gap starts at frame 11.
    struct Case {
        const char *name;
        int gapFrames;
        int loudFrames; // at the gap's start; the rest of the gap is silent (-1: all loud)
        std::map<int, int> decoded;
        std::vector<int> expected;
        bool examined; // whether any window was decoded
    };
    const std::vector<Case> cases{
        {"17 frames are too short", 17, -1, {{15, 9}}, {1, 2}, false},
        {"18 frames are examined", 18, -1, {{15, 9}}, {1, 9, 2}, true},
        {"6 loud windows are not speech", 30, 6, {{13, 9}}, {1, 2}, false},
        {"7 loud windows are", 30, 7, {{13, 9}}, {1, 9, 2}, true},
        {"gap start and end - 1 are outside", 30, -1, {{11, 9}, {40, 8}}, {1, 2}, true},
        {"just inside both ends", 30, -1, {{12, 9}, {39, 8}}, {1, 9, 8, 2}, true},
        {"left word repeated 6 frames on", 30, -1, {{16, 1}, {20, 9}}, {1, 9, 2}, true},
        {"left word 7 frames on stays", 30, -1, {{17, 1}, {20, 9}}, {1, 1, 9, 2}, true},
        {"left word repeated in other case", 30, -1, {{16, 40}, {20, 9}}, {1, 9, 2}, true},
        {"right word repeated", 30, -1, {{20, 9}, {35, 2}}, {1, 9, 2}, true},
        {"right word 7 frames before stays", 30, -1, {{20, 9}, {34, 2}}, {1, 9, 2, 2}, true},
        {"continuation and punctuation first", 30, -1, {{14, 41}, {16, 42}, {20, 9}}, {1, 9, 2}, true},
    };
    for (const auto &c : cases) {
        const int gapEnd = 11 + c.gapFrames;
        const auto samples = frameStampedSamples(static_cast<std::size_t>(200 * 1280), [&](int frame) {
            return c.loudFrames >= 0 && frame >= 11 + c.loudFrames && frame < gapEnd;
        });
        const auto result =
            repair(samples, recordingFrameScript(wordsAt(c.decoded)), {{1, 10, 0.9f, 1}, {2, gapEnd, 0.9f, 1}});
        EXPECT_EQ(idsOf(result.tokens), c.expected) << c.name;
        EXPECT_EQ(!result.windows.empty(), c.examined) << c.name;
        EXPECT_TRUE(std::is_sorted(result.tokens.begin(), result.tokens.end(), [](const auto &a, const auto &b) {
            return a.timestamp < b.timestamp;
        })) << c.name;
    }
}

TEST(SeamGapRepair, ASecondWindowCentredOnTheGapAndEachGapTriedOnce) {
    // Gap 201-230 of a 600-frame recording: the window at the gap decodes nothing, the centred one
    // (starting at frame 122) the missing word, which is logged.
    const auto samples = frameStampedSamples(600 * 1280);
    const EncoderScript centredOnly = [](const EncoderCall &call) {
        testing::parakeet::FrameScripts scripts;
        if (stampedFrame(call.frameFirstSamples.at(0)) == 122)
            scripts.emplace(220 - 122, FrameScript{{9}});
        return scripts;
    };
    testing::LogCapture log;
    const auto found = repair(samples, centredOnly, {{1, 200, 0.9f, 1}, {2, 230, 0.9f, 1}});
    EXPECT_EQ(idsOf(found.tokens), (std::vector<int>{1, 9, 2}));
    EXPECT_EQ(found.windows, (std::vector<std::optional<int>>{201, 122}));
    EXPECT_TRUE(log.contains("Seam-gap repair: recovered 1 tokens in 16.08s\u201318.40s gap"));

    // Gap 11-40 never yields a word; gap 56-95 yields one at frame 80 in the first pass. The second
    // pass tries neither 11-40 nor 56-80 (which starts where 56-95 did) again; 81-95 is too short.
    const auto once = repair(samples, recordingFrameScript(wordsAt({{80, 9}})),
                             {{1, 10, 0.9f, 1}, {2, 40, 0.9f, 1}, {3, 55, 0.9f, 1}, {4, 95, 0.9f, 1}});
    EXPECT_EQ(idsOf(once.tokens), (std::vector<int>{1, 2, 3, 9, 4}));
    EXPECT_EQ(once.windows.size(), 3U);

    // A single token comes back unchanged.
    const auto single = repair(samples, recordingFrameScript(wordsAt({{80, 9}})), {{1, 10, 0.9f, 1}});
    EXPECT_EQ(idsOf(single.tokens), (std::vector<int>{1}));
    EXPECT_TRUE(single.windows.empty());
}

TEST(SeamGapRepair, AtMostThirtyTwoGapsAreHandled) {
    // 40 gaps of 20 frames, none of which yields a word: two windows each for the first 32.
    Tokens tokens;
    for (int i = 0; i <= 40; ++i)
        tokens.push_back({i % 2 + 1, i * 21, 0.9f, 1});
    const auto samples = frameStampedSamples(static_cast<std::size_t>(41 * 21 * 1280));
    const auto result = repair(samples, nullptr, tokens);
    EXPECT_EQ(result.tokens, tokens);
    ASSERT_EQ(result.windows.size(), 64U);
    EXPECT_EQ(result.windows[62], std::optional<int>(31 * 21 + 1));
}

TEST(SeamGapRepair, AdaptiveSpeechThresholdLimits) {
    struct Case {
        float level;
        float expected;
    };
    for (const Case c : {Case{0.0f, 0.008f}, Case{1.0f, 0.008f}, Case{1e-4f, 0.0005f}, Case{0.01f, 0.003f}}) {
        std::vector<float> samples(64000, c.level);
        const ChunkProcessor processor(std::make_shared<const ArrayAudioSampleSource>(samples), 64000,
                                       AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        EXPECT_NEAR(processor.adaptiveSpeechRmsThreshold(), c.expected, 1e-6f) << c.level;
    }
    // The 75th percentile of the frames that are not silent: 3 quiet frames and 1 loud one.
    std::vector<float> samples(5 * 1280, 0.0f);
    std::fill(samples.begin() + 1280, samples.begin() + 4 * 1280, 0.001f);
    std::fill(samples.begin() + 4 * 1280, samples.end(), 0.02f);
    const ChunkProcessor mixed(std::make_shared<const ArrayAudioSampleSource>(samples), 5 * 1280,
                               AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    EXPECT_NEAR(mixed.adaptiveSpeechRmsThreshold(), 0.006f, 1e-6f);
    EXPECT_NEAR(mixed.speechLikeSeconds(0, 5 * 1280, 0.0005f), 0.32, 1e-9);
    EXPECT_NEAR(mixed.speechLikeSeconds(0, 5 * 1280 - 1, 0.0005f), 0.24, 1e-9);
    EXPECT_EQ(mixed.speechLikeSeconds(1280, 2559, 0.0f), 0.0);
}

} // namespace
} // namespace sonvale
