/*
 * Checks the pieces that sit around the speech models, without running a model. The configuration
 * gives sizes in samples and milliseconds; the streaming windower turns a growing sample count
 * into windows, and the batch layout does so for a recording of known length. The mel extractor
 * turns a window into normalized features, and the feature providers hand arrays over by name.
 * Many expected values are worked out from smallConfig(), with frames of 1280 samples at 16000 per
 * second, so changing it shifts them.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Sonvale/UnifiedEncoderPrecision.hpp"
#include "UnifiedDoubles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace sonvale {
namespace {

using namespace testing::unified;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Plan = UnifiedStreamingWindower::WindowPlan;

// The window is (70 + 13 + 13) * 1280 = 122880 samples and a chunk 13 * 1280 = 16640. Latency
// counts the chunk and its look-ahead but not the left context: 26 frames of 80 ms give 2080 ms,
// and 7 + 1 frames give 640.
TEST(UnifiedConfigTest, DerivedSizesAndNames) {
    const UnifiedConfig wide = smallConfig();
    EXPECT_EQ(wide.contextSuffix(), "70_13_13");
    EXPECT_EQ(wide.windowSamples(), 122880);
    EXPECT_EQ(wide.chunkSamples(), 16640);
    EXPECT_EQ(wide.rightSamples(), 16640);
    EXPECT_EQ(wide.latencyMs(), 2080);
    EXPECT_EQ(smallConfig(7, 1).contextSuffix(), "70_7_1");
    EXPECT_EQ(smallConfig(7, 1).latencyMs(), 640);
    EXPECT_EQ(smallConfig(2, 2).latencyMs(), 320);
    EXPECT_NO_THROW(wide.validate());
}

TEST(UnifiedConfigTest, RefusesWindowsThatCouldNeverAdvanceAndSizesThatOverflow) {
    // Each entry spoils a valid configuration and gives the text that the error message must
    // contain.
    const std::vector<std::pair<const char *, void (*)(UnifiedConfig &)>> broken{
        {"chunkFrames", [](UnifiedConfig &c) { c.chunkFrames = 0; }},
        {"leftFrames", [](UnifiedConfig &c) { c.leftFrames = -1; }},
        {"rightFrames", [](UnifiedConfig &c) { c.rightFrames = 0; }},
        {"frameSamples", [](UnifiedConfig &c) { c.frameSamples = 0; }},
        {"sampleRate", [](UnifiedConfig &c) { c.sampleRate = -16000; }},
        {"blankIdx", [](UnifiedConfig &c) { c.blankIdx = std::int64_t{1} << 33; }},
        // Sizes whose sums or products would overflow, or that no model has.
        {"chunkFrames", [](UnifiedConfig &c) { c.chunkFrames = std::numeric_limits<std::int64_t>::max(); }},
        {"leftFrames", [](UnifiedConfig &c) { c.leftFrames = std::numeric_limits<std::int64_t>::max() / 2; }},
        {"frameSamples", [](UnifiedConfig &c) { c.frameSamples = std::int64_t{1} << 40; }},
        {"sampleRate", [](UnifiedConfig &c) { c.sampleRate = std::int64_t{1} << 62; }},
        {"leftFrames + chunkFrames + rightFrames",
         [](UnifiedConfig &c) {
             // Each of these values has to pass its own limit, because the expected message names
             // the sum and one about leftFrames alone would not match. Together they ask for 3 *
             // 2^20 frames of 2^16 samples.
             c.leftFrames = c.chunkFrames = c.rightFrames = 1 << 20;
             c.frameSamples = 1 << 16;
         }},
        {"melFeatures", [](UnifiedConfig &c) { c.melFeatures = 0; }},
        {"melFeatures", [](UnifiedConfig &c) { c.melFeatures = std::int64_t{1} << 40; }},
        {"decoderLayers", [](UnifiedConfig &c) { c.decoderLayers = -2; }},
        {"decoderHidden", [](UnifiedConfig &c) { c.decoderHidden = std::int64_t{1} << 40; }},
        {"maxSymbolsPerFrame", [](UnifiedConfig &c) { c.maxSymbolsPerFrame = -1; }},
        {"maxSymbolsPerFrame", [](UnifiedConfig &c) { c.maxSymbolsPerFrame = 0; }}, // no token could ever come
    };
    for (const auto &[field, breakIt] : broken) {
        UnifiedConfig config = smallConfig();
        breakIt(config);
        try {
            config.validate();
            ADD_FAILURE() << field << " accepted";
        } catch (const ASRError &error) {
            EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
            EXPECT_TRUE(std::string(error.what()).starts_with("ASR processing failed: "));
        }
    }
}

TEST(UnifiedEncoderPrecisionTest, RawValuesAreExact) {
    EXPECT_EQ(unifiedEncoderPrecision("int8"), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(unifiedEncoderPrecision("fp16"), UnifiedEncoderPrecision::fp16);
    for (const char *other : {"FP16", "Int8", "", "fp32"})
        EXPECT_EQ(unifiedEncoderPrecision(other), std::nullopt) << other;
    ASSERT_EQ(allUnifiedEncoderPrecisions.size(), 2u);
    EXPECT_EQ(rawValue(allUnifiedEncoderPrecisions[1]), "fp16");
}

struct WindowCase {
    const char *name;
    std::int64_t consumed;
    std::int64_t total;
    // With isFinal set, a window that is still due goes first. The flush then covers the rest and
    // holds nothing back, even when no samples came after the last window.
    bool isFinal;
    // A plan reads as start sample, end sample, the start counted in encoder frames, and the
    // look-ahead frames held back at the end. A start of 16640 is frame 16640 / 1280 = 13.
    std::optional<Plan> expected;
    bool finalAfter;
};

TEST(UnifiedStreamingWindowerTest, PlansTheDueWindow) {
    // The first window needs a chunk and its look-ahead, 2 * 16640 = 33280 samples; later ones are
    // due at consumed + 16640. Once the end passes 122880 the start moves along to keep the window
    // within that size. In the rounded case 200000 - 122880 = 77120 is 60.25 frames, so the start
    // goes up to frame 61, sample 78080; rounding down would make the window too long.
    const std::vector<WindowCase> cases{
        {"first window not yet due", 0, 33279, false, std::nullopt, false},
        {"first window due with its look-ahead", 0, 33280, false, Plan{0, 33280, 0, 13}, false},
        {"later window after one more chunk", 33280, 49920, false, Plan{0, 49920, 0, 13}, false},
        {"later window not yet due", 33280, 49919, false, std::nullopt, false},
        {"full window reaches back one window", 122880, 139520, false, Plan{16640, 139520, 13, 13}, false},
        {"nothing received at the end", 0, 0, true, std::nullopt, false},
        {"short stream flushed whole", 0, 10000, true, Plan{0, 10000, 0, 0}, true},
        {"held-back frames flushed at the end", 40000, 40000, true, Plan{0, 40000, 0, 0}, true},
        {"final start rounded up to a frame", 190000, 200000, true, Plan{78080, 200000, 61, 0}, true},
        {"a due window before the end is not final", 33280, 60000, true, Plan{0, 49920, 0, 13}, false},
    };
    for (const auto &c : cases) {
        UnifiedStreamingWindower windower{smallConfig(), c.consumed};
        EXPECT_EQ(windower.nextWindow(c.total, c.isFinal), c.expected) << c.name;
        EXPECT_EQ(windower.finalFlushEmitted, c.finalAfter) << c.name;
        if (c.expected) {
            // Planning a window also moves the windower's position to its end, so the same window
            // is not handed out twice.
            EXPECT_EQ(windower.consumedSamples, c.expected->endSample) << c.name;
        }
    }
}

// After the flush even a much larger total yields nothing until reset(), which also returns the
// position to 0, so that 33280 samples are due as a first window again.
TEST(UnifiedStreamingWindowerTest, NothingFollowsTheFinalWindow) {
    UnifiedStreamingWindower windower{smallConfig()};
    ASSERT_TRUE(windower.nextWindow(10000, true));
    EXPECT_FALSE(windower.nextWindow(10000, true));
    EXPECT_FALSE(windower.nextWindow(500000, true));
    windower.reset();
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
}

TEST(UnifiedBatchLayoutTest, WindowStartsOverTheRecording) {
    const UnifiedBatchLayout layout{smallConfig()};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 162 * 1280);
    const std::int64_t stride = layout.strideSamples();
    // A window is 187 frames with 25 of overlap, hence the stride of 162. Another start is added
    // only while the previous window stops short of the end: 239000 fits in 239360, 240000 exceeds
    // it by 640 samples, and two windows reach 446720, so 450000 needs a third.
    const std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> cases{
        {0, {}}, {1, {0}}, {239000, {0}}, {240000, {0, stride}}, {450000, {0, stride, 2 * stride}}};
    for (const auto &[total, starts] : cases)
        EXPECT_EQ(layout.chunkStarts(total), starts) << total;
}

// The signal is the same on each run and varies over time. Silence would not do, because a bin
// needs some spread before it can be scaled to a deviation of 1.
std::vector<float> noise(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.2F * static_cast<float>(std::sin(0.031 * static_cast<double>(i)) +
                                               0.5 * std::sin(0.0071 * static_cast<double>(i * i % 977)));
    return samples;
}

// Bin j of frame i of the [1, nMels, frames] features.
float feature(const MLMultiArray &mel, std::int64_t j, std::int64_t i) {
    const std::array<std::int64_t, 3> index{0, j, i};
    return static_cast<float>(mel.value(index));
}

TEST(UnifiedMelExtractorTest, NormalizesTheValidFramesAndZeroesTheTail) {
    UnifiedMelExtractor extractor(128, smallConfig().windowSamples());
    ASSERT_EQ(extractor.totalFrames(), 769);
    struct Case {
        std::int64_t validCount;
        std::int64_t validFrames;
    };
    // The valid length is validCount / 160, held to the 122880 / 160 + 1 = 769 frames there are.
    // 122880 gives 768 and leaves one frame of zeros, 200000 would give 1250 and is cut to 769,
    // and 16000 gives 100.
    for (const Case c : {Case{122880, 768}, Case{200000, 769}, Case{16000, 100}}) {
        std::vector<float> window(122880, 0.0F);
        const auto audio = noise(static_cast<std::size_t>(std::min<std::int64_t>(c.validCount, 122880)));
        std::copy(audio.begin(), audio.end(), window.begin());
        const auto [mel, length] = extractor.features(window, c.validCount);
        EXPECT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 769}));
        EXPECT_EQ(length.dataType(), MLMultiArrayDataType::int32);
        EXPECT_EQ(length.value(0), c.validFrames) << c.validCount;
        for (const std::int64_t j : {0, 40, 127}) {
            double mean = 0, squares = 0;
            for (std::int64_t i = 0; i < c.validFrames; ++i)
                mean += feature(mel, j, i);
            mean /= static_cast<double>(c.validFrames);
            for (std::int64_t i = 0; i < c.validFrames; ++i)
                squares += std::pow(feature(mel, j, i) - mean, 2);
            EXPECT_NEAR(mean, 0.0, 1e-3) << j;
            // The divisor is the count less one, as for a sample deviation.
            EXPECT_NEAR(std::sqrt(squares / static_cast<double>(c.validFrames - 1)), 1.0, 1e-2) << j;
            for (std::int64_t i = c.validFrames; i < 769; ++i)
                ASSERT_EQ(feature(mel, j, i), 0.0F) << c.validCount << " frame " << i;
        }
    }
}

TEST(UnifiedMelExtractorTest, NoOrOneValidFrameGivesZeros) {
    UnifiedMelExtractor extractor(128, 122880);
    const auto window = noise(122880);
    // 0 samples give no frame, while 160 and 319 both give one, for which count - 1 is zero and no
    // deviation exists. The window is full of sound, so the zeros come from validCount and not
    // from silence.
    for (const std::int64_t validCount : {0, 160, 319}) {
        const auto [mel, length] = extractor.features(window, validCount);
        EXPECT_EQ(length.value(0), validCount / 160);
        for (const float value : mel.toFloats())
            ASSERT_EQ(value, 0.0F) << validCount;
    }
}

// The arrays hold different numbers from 1 to 8, so two inputs swapped inside a provider show up
// as a wrong value. An undeclared name answers nullopt instead of throwing, and that includes a
// name belonging to another provider, such as encoder_step asked of the decoder's.
TEST(UnifiedFeatureProvidersTest, AnswerTheirDeclaredNamesOnly) {
    const auto array = [](float v) { return testing::arrayOf({1}, {v}); };
    const UnifiedEncoderFeatureProvider encoder(array(1), array(2));
    const UnifiedDecoderFeatureProvider decoder(array(3), array(4), array(5), array(6));
    const UnifiedJointDecisionFeatureProvider joint(array(7), array(8));
    const std::vector<std::tuple<const platform::ml::MLFeatureProvider *, const char *, std::optional<float>>> cases{
        {&encoder, "mel", 1.0F},        {&encoder, "mel_length", 2.0F},    {&encoder, "len", std::nullopt},
        {&decoder, "targets", 3.0F},    {&decoder, "target_length", 4.0F}, {&decoder, "h_in", 5.0F},
        {&decoder, "c_in", 6.0F},       {&decoder, "h_xx", std::nullopt},  {&decoder, "encoder_step", std::nullopt},
        {&joint, "encoder_step", 7.0F}, {&joint, "decoder_step", 8.0F},    {&joint, "e", std::nullopt},
    };
    for (const auto &[provider, name, expected] : cases) {
        const auto value = provider->multiArray(name);
        ASSERT_EQ(value.has_value(), expected.has_value()) << name;
        if (expected) {
            EXPECT_EQ(value->value(0), *expected) << name;
        }
    }
    EXPECT_EQ(encoder.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
}

} // namespace
} // namespace sonvale
