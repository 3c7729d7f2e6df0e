#include "Sonvale/VAD/SpeechRanges.hpp"
#include "Sonvale/VAD/VadManager.hpp"
#include "VadTestModels.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace sonvale {
namespace {

constexpr std::int64_t B = 4096;
constexpr float S = 0.9F;  // speech
constexpr float Q = 0.1F;  // silence below the split threshold
constexpr float M = 0.5F;  // silence above the split threshold
constexpr float N = 0.75F; // between the thresholds (0.70 … 0.85)

// `count` copies of `value` appended.
std::vector<float> &add(std::vector<float> &p, float value, std::size_t count) {
    p.insert(p.end(), count, value);
    return p;
}

std::vector<float> blocks(std::initializer_list<std::pair<float, std::size_t>> runs) {
    std::vector<float> p;
    for (const auto &[value, count] : runs)
        add(p, value, count);
    return p;
}

VadSegmentationConfig withSplitChoice(bool useLongest) {
    auto config = VadSegmentationConfig::defaultConfig();
    config.useMaxPossibleSilenceAtMaxSpeech = useLongest;
    return config;
}

TEST(SpeechRanges, DocumentedCases) {
    struct Case {
        const char *name;
        std::vector<float> probabilities;
        std::int64_t length;
        VadSegmentationConfig config;
        std::vector<SpeechRange> want;
    };
    const auto defaults = VadSegmentationConfig::defaultConfig();
    const std::vector<Case> cases{
        {"empty list", {}, 10 * B, defaults, {}},
        // Ends once the silence has lasted three blocks (12,288 ≥ 12,000); padded 1,600 each side.
        {"one speech block", blocks({{Q, 10}, {S, 1}, {Q, 20}}), 31 * B, defaults, {{10 * B - 1600, 11 * B + 1600}}},
        {"speech at the start", blocks({{S, 2}, {Q, 10}}), 12 * B, defaults, {{0, 2 * B + 1600}}},
        // The last block reaches past the signal; the segment ends at the signal's length.
        {"speech to the end", blocks({{Q, 5}, {S, 5}}), 9 * B + 100, defaults, {{5 * B - 1600, 9 * B + 100}}},
        {"too short to keep",
         blocks({{Q, 5}, {S, 1}, {Q, 5}}),
         11 * B,
         [] {
             auto c = VadSegmentationConfig::defaultConfig();
             c.minSpeechDuration = 0.3;
             return c;
         }(),
         {}},
        // Continuous speech is cut at block 53 (217,088 > 216,704); that block belongs to neither range.
        {"forced split", blocks({{S, 60}}), 60 * B, defaults, {{0, 53 * B + 1600}, {54 * B - 1600, 60 * B}}},
        // A short pause that dipped to 0.1 beats a longer one that stayed at 0.5.
        {"low pause preferred",
         blocks({{S, 10}, {M, 2}, {S, 10}, {Q, 1}, {S, 40}}),
         63 * B,
         defaults,
         {{0, 22 * B + 1600}, {23 * B - 1600, 63 * B}}},
        // No pause dipped low: with the longest-pause rule the two-block pause, else the most recent one.
        {"longest pause",
         blocks({{S, 10}, {M, 2}, {S, 10}, {M, 1}, {S, 40}}),
         63 * B,
         withSplitChoice(true),
         {{0, 10 * B + 1600}, {12 * B - 1600, 63 * B}}},
        {"most recent pause",
         blocks({{S, 10}, {M, 2}, {S, 10}, {M, 1}, {S, 40}}),
         63 * B,
         withSplitChoice(false),
         {{0, 22 * B + 1600}, {23 * B - 1600, 63 * B}}},
        // The split lands on a silent block: the new segment opens after the pause and the silence
        // counts from this block.
        {"split on a silent block",
         blocks({{S, 20}, {Q, 1}, {S, 32}, {Q, 10}}),
         63 * B,
         defaults,
         {{0, 20 * B + 1600}, {21 * B - 1600, 53 * B + 1600}}},
        // A limit a little longer than the signal still cuts: it is shortened by a block and two paddings.
        {"limit just past the signal",
         blocks({{S, 60}}),
         60 * B,
         [] {
             auto c = VadSegmentationConfig::defaultConfig();
             c.maxSpeechDuration = (60.0 * 4096 + 100) / 16000;
             return c;
         }(),
         {{0, 59 * B + 1600}}},
        // Blocks between the thresholds keep the pending silence, so the silence still ends at 3 blocks.
        {"in-between keeps pending silence",
         blocks({{S, 3}, {Q, 1}, {N, 2}, {Q, 1}, {S, 3}}),
         10 * B,
         defaults,
         {{0, 3 * B + 1600}, {7 * B - 1600, 10 * B}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(detectSpeechSampleRanges(c.probabilities, c.length, 0.85F, c.config), c.want) << c.name;
}

TEST(SpeechRanges, NeighboursCloserThanTwoPaddingsShareTheGap) {
    struct Case {
        std::vector<SpeechRange> ranges;
        std::vector<SpeechRange> want;
    };
    const std::vector<Case> cases{
        {{{5000, 6000}, {7001, 9000}}, {{3400, 6500}, {6501, 10000}}}, // odd gap: one sample left between
        {{{5000, 6000}, {7000, 9000}}, {{3400, 6500}, {6500, 10000}}}, // even gap: they meet
        {{{5000, 6000}, {9200, 9500}}, {{3400, 7600}, {7600, 10000}}}, // gap of exactly two paddings
        {{{100, 200}}, {{0, 1800}}},
    };
    for (auto c : cases) {
        padSpeechRanges(c.ranges, 1600, 10000);
        EXPECT_EQ(c.ranges, c.want);
    }
}

TEST(SpeechRanges, InfiniteAndHugeDurationsSaturate) {
    const auto speechBlock = blocks({{Q, 3}, {S, 1}, {Q, 10}});
    struct Case {
        const char *name;
        double minSilence, maxSpeech, padding;
        std::vector<SpeechRange> want;
    };
    const std::vector<Case> cases{
        {"no limit", 0.75, INFINITY, 0.1, {{3 * B - 1600, 4 * B + 1600}}},
        {"huge limit", 0.75, 1e300, 0.1, {{3 * B - 1600, 4 * B + 1600}}},
        {"endless silence", INFINITY, 14.0, 0.1, {{3 * B - 1600, 14 * B}}},
        {"huge padding", 0.75, 14.0, 1e300, {{0, 14 * B}}},
        // An unchecked value that is not a number counts as no padding rather than an undefined count.
        {"padding not a number", 0.75, 14.0, NAN, {{3 * B, 4 * B}}},
    };
    for (const auto &c : cases) {
        auto config = VadSegmentationConfig::defaultConfig();
        config.minSilenceDuration = c.minSilence;
        config.maxSpeechDuration = c.maxSpeech;
        config.speechPadding = c.padding;
        EXPECT_EQ(detectSpeechSampleRanges(speechBlock, 14 * B, 0.85F, config), c.want) << c.name;
    }
}

TEST(SegmentationConfig, ThresholdsFromTheDetectorOrTheExplicitSilenceThreshold) {
    struct Case {
        std::optional<float> negative;
        float offset, detector, speech, silence;
    };
    for (const auto &c : {Case{std::nullopt, 0.15F, 0.85F, 0.85F, 0.70F}, Case{0.5F, 0.15F, 0.85F, 0.65F, 0.5F},
                          Case{0.9F, 0.15F, 0.85F, 1.0F, 0.9F}, Case{std::nullopt, 0.15F, 0.1F, 0.1F, 0.01F}}) {
        auto config = VadSegmentationConfig::defaultConfig();
        config.negativeThreshold = c.negative;
        config.negativeThresholdOffset = c.offset;
        EXPECT_FLOAT_EQ(config.speechThreshold(c.detector), c.speech);
        EXPECT_FLOAT_EQ(config.silenceThreshold(c.detector), c.silence);
    }
}

TEST(SegmentationConfig, RefusesSettingsOutOfRangeNamingTheField) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *field;
        std::function<VadSegmentationConfig()> make;
    };
    const std::vector<Case> cases{
        {"minSpeechDuration",
         [&] { return VadSegmentationConfig::make(-0.1, 0.75, 14, 0.1, 0.3F, {}, 0.15F, 0.098, true); }},
        {"minSilenceDuration",
         [&] { return VadSegmentationConfig::make(0.15, nan, 14, 0.1, 0.3F, {}, 0.15F, 0.098, true); }},
        {"maxSpeechDuration",
         [&] { return VadSegmentationConfig::make(0.15, 0.75, 0, 0.1, 0.3F, {}, 0.15F, 0.098, true); }},
        {"maxSpeechDuration",
         [&] { return VadSegmentationConfig::make(0.15, 0.75, nan, 0.1, 0.3F, {}, 0.15F, 0.098, true); }},
        {"speechPadding",
         [&] { return VadSegmentationConfig::make(0.15, 0.75, 14, -1, 0.3F, {}, 0.15F, 0.098, true); }},
        {"silenceThresholdForSplit",
         [&] { return VadSegmentationConfig::make(0.15, 0.75, 14, 0.1, 1.5F, {}, 0.15F, 0.098, true); }},
        {"negativeThreshold",
         [&] { return VadSegmentationConfig::make(0.15, 0.75, 14, 0.1, 0.3F, NAN, 0.15F, 0.098, true); }},
        {"negativeThresholdOffset",
         [&] { return VadSegmentationConfig::make(0.15, 0.75, 14, 0.1, 0.3F, {}, -0.1F, 0.098, true); }},
        {"minSilenceAtMaxSpeech",
         [&] { return VadSegmentationConfig::make(0.15, 0.75, 14, 0.1, 0.3F, {}, 0.15F, nan, true); }},
    };
    for (const auto &c : cases) {
        try {
            c.make();
            ADD_FAILURE() << "accepted a bad " << c.field;
        } catch (const std::invalid_argument &error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith(std::string(c.field) + " ")) << c.field;
        }
    }
    EXPECT_NO_THROW(VadSegmentationConfig::make(0, 0, INFINITY, 0, 1.0F, 0.0F, 0, 0, false));
}

// The double answers each block with its first sample, so a signal states its own probabilities.
std::vector<float> signalOf(const std::vector<float> &probabilities, std::size_t length) {
    std::vector<float> samples(length, 0.0F);
    for (std::size_t i = 0; i < probabilities.size(); ++i)
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(i * B),
                  samples.begin() + static_cast<std::ptrdiff_t>(std::min(length, (i + 1) * B)), probabilities[i]);
    return samples;
}

TEST(SpeechSegmentation, SegmentsInSecondsAndAudioCutBackBySampleTruncation) {
    VadManager manager(VadConfig::defaultConfig(), testing::scriptedVadModel());
    const auto samples = signalOf(blocks({{Q, 10}, {S, 1}, {Q, 20}}), 31 * B);
    const auto segments = manager.segmentSpeech(samples);
    ASSERT_EQ(segments.size(), 1U);
    EXPECT_DOUBLE_EQ(segments[0].startTime, (10 * B - 1600) / 16000.0);
    EXPECT_DOUBLE_EQ(segments[0].endTime, (11 * B + 1600) / 16000.0);
    EXPECT_EQ(segments[0].startSample(16000), 10 * B - 1600);
    const auto audio = manager.segmentSpeechAudio(samples);
    ASSERT_EQ(audio.size(), 1U);
    EXPECT_EQ(audio[0].size(), static_cast<std::size_t>(B + 3200));

    // A boundary at sample 1,001 computes to just under 1,001 and comes back as 1,000.
    auto keepAll = VadSegmentationConfig::defaultConfig();
    keepAll.minSpeechDuration = 0;
    const auto shortSpeech = manager.segmentSpeechAudio(std::vector<float>(1001, S), keepAll);
    ASSERT_EQ(shortSpeech.size(), 1U);
    EXPECT_EQ(shortSpeech[0].size(), 1000U);
}

TEST(SpeechSegmentation, ExplicitSilenceThresholdMovesTheSpeechThreshold) {
    VadManager manager(VadConfig::defaultConfig(), testing::scriptedVadModel());
    auto config = VadSegmentationConfig::defaultConfig();
    config.negativeThreshold = 0.5F; // speech from 0.65
    std::vector<VadResult> results(5);
    results[2].probability = 0.7F;
    EXPECT_EQ(manager.segmentSpeech(results, 5 * B, config).size(), 1U);
    EXPECT_TRUE(manager.segmentSpeech(results, 5 * B).empty()); // 0.7 < 0.85
    EXPECT_TRUE(manager.segmentSpeech(results, 0, config).empty());
    EXPECT_TRUE(manager.segmentSpeech(std::vector<VadResult>{}, 5 * B, config).empty());
}

} // namespace
} // namespace sonvale
