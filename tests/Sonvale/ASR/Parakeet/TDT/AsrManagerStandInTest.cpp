#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sonvale {
namespace {

namespace asr = standins::asr;

// The text expected in the test spells out these ten words in order, so a change here needs the
// same change there.
const asr::WordScript kScript{{"", 3},   {"do", 4}, {"mi", 3}, {"", 2},   {"sol", 5}, {"", 1},
                              {"do", 2}, {"ut", 6}, {"", 4},   {"la", 3}, {"si", 2},  {"", 3},
                              {"re", 6}, {"", 2},   {"fa", 3}, {"mi", 4}, {"", 5}};

asr::ParakeetStandInFiles filesFor(AsrModelVersion version) {
    const auto names = AsrModels::getModelFileNames(version, ParakeetEncoderPrecision::int8);
    asr::ParakeetStandInFiles files;
    files.encoder = hasFusedEncoder(version) ? "" : names.encoder;
    files.decoder = names.decoder;
    files.joint = names.joint;
    files.vocabulary = names.vocabulary;
    return files;
}

TEST(AsrManagerStandIn, LoadedStandInSetsDecodeAWindowOfToneWords) {
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    const asr::ExpectedTranscript expected = asr::expectedTranscript(kScript);
    std::vector<float> window = asr::renderToneWords(kScript);
    // Taken before the padding below; afterwards the size would be the whole window, and the
    // silence would count as audio.
    const auto spoken = static_cast<std::int64_t>(window.size());
    window.resize(asr::kParakeetWindowSamples, 0.0F);

    for (const auto &[version, shape] : {std::pair{AsrModelVersion::v3, asr::kTdt06bShape},
                                         std::pair{AsrModelVersion::tdtCtc110m, asr::kTdt110mShape}}) {
        const std::string label(caseName(version));
        testing::TemporaryDirectory directory;
        asr::writeParakeetStandInSet(directory.path(), shape, filesFor(version));
        AsrManager manager(ASRConfig(), AsrModels::loadLocal(directory.path(), version));
        ASSERT_TRUE(manager.isAvailable()) << label;

        // The two versions differ in decoder layers, so the state is sized by the loaded manager.
        TdtDecoderState state(manager.decoderLayerCount());
        const auto result =
            manager.executeMLInferenceWithTimings(window, state, {.originalLength = spoken, .isLastChunk = true});
        const TdtHypothesis &hypothesis = result.hypothesis;
        EXPECT_EQ(result.encoderSequenceLength, expected.frameCount) << label;
        EXPECT_EQ(hypothesis.ySequence, expected.tokens) << label;
        EXPECT_EQ(hypothesis.timestamps, expected.frames) << label;
        EXPECT_EQ(manager.convertTokensToText(hypothesis.ySequence), "do mi sol do ut la si re fa mi") << label;

        const auto timings = manager.createTokenTimings(hypothesis.ySequence, hypothesis.timestamps,
                                                        hypothesis.tokenConfidences, hypothesis.tokenDurations);
        ASSERT_EQ(timings.size(), expected.tokens.size()) << label;
        // A timing keeps the space of its word mark, which the joined text trims at its start.
        EXPECT_EQ(timings[0].token, " do");
        for (std::size_t i = 0; i < timings.size(); ++i) {
            // A token starts one frame before the frame it was emitted on and lasts one frame of
            // 0.08 s: frame 5 gives 0.32 to 0.40.
            EXPECT_NEAR(timings[i].startTime, (expected.frames[i] - 1) * 0.08, 1e-9) << label << " " << i;
            EXPECT_NEAR(timings[i].endTime, timings[i].startTime + 0.08, 1e-9) << label << " " << i;
        }
        EXPECT_GT(manager.calculateConfidence(static_cast<int>(timings.size()), false, hypothesis.tokenConfidences),
                  0.9F);
    }
}

} // namespace
} // namespace sonvale
