/*
 * Decodes scripted tone words with generated decoder and joint models and compares the tokens and
 * frames with those the script predicts. The script yields both the encoder frames and the
 * expected transcript, so the two sides cannot drift apart. One test decodes everything in one
 * window for two model shapes, another splits it over two windows that share a decoder state, and
 * the last checks the rendered audio itself.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {
namespace tdt_stand_in_decoding_test {

namespace asr = standins::asr;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;

struct LoadedModels {
    std::shared_ptr<MLModel> decoder, joint;
};

// Writes both models for the given shape into the folder and loads them back from there, so the
// decoder runs against models read from disk.
LoadedModels loadStandIns(const asr::TdtModelShape &shape, const std::filesystem::path &folder) {
    asr::writeTdtDecoderModel(folder / "Decoder.mlmodelc", shape);
    asr::writeTdtJointModel(folder / "JointDecision.mlmodelc", shape);
    return {MLModel::load(folder / "Decoder.mlmodelc"), MLModel::load(folder / "JointDecision.mlmodelc")};
}

// The blank id and encoder hidden size must come from the same shape as the models; a different
// blank would be taken for a spoken token.
ASRConfig configFor(const asr::TdtModelShape &shape) {
    TdtConfig tdt;
    tdt.blankId = shape.blankId;
    return ASRConfig({.tdtConfig = tdt, .encoderHiddenSize = shape.encoderHidden});
}

// Each entry is a word, or "" for a pause, with its length in frames, 58 in total. It includes
// neighbours without a pause ("do", "mi") and repeated words.
const asr::WordScript kScript{{"", 3},   {"do", 4}, {"mi", 3}, {"", 2},   {"sol", 5}, {"", 1},
                              {"do", 2}, {"ut", 6}, {"", 4},   {"la", 3}, {"si", 2},  {"", 3},
                              {"re", 6}, {"", 2},   {"fa", 3}, {"mi", 4}, {"", 5}};

// Frames [start, end) of a [1, H, T] encoder output.
MLMultiArray framesBetween(const MLMultiArray &all, int start, int end) {
    // The result is a new array whose time axis starts at 0 again: with start 15, source frame 20
    // lands at 5.
    const std::int64_t hidden = all.shape()[1];
    MLMultiArray part({1, hidden, end - start}, platform::ml::MLMultiArrayDataType::float32);
    for (std::int64_t h = 0; h < hidden; ++h)
        for (int t = start; t < end; ++t) {
            const std::int64_t from[3] = {0, h, t}, to[3] = {0, h, t - start};
            part.setValue(to, all.value(from));
        }
    return part;
}

TEST(TdtStandInDecoding, GeneratedModelsDecodeAToneWordScriptIntoItsTokensAndFrames) {
    for (const asr::TdtModelShape &shape : {asr::kTdt06bShape, asr::kTdt110mShape}) {
        // Declared before the models, so it is destroyed after them.
        testing::TemporaryDirectory directory;
        const LoadedModels models = loadStandIns(shape, directory.path());
        const asr::ExpectedTranscript expected = asr::expectedTranscript(kScript);
        const MLMultiArray frames = asr::toneWordEncoderFrames(kScript, shape.encoderHidden);

        TdtDecoderV3 decoder(AppLogger("TDT"), configFor(shape));
        TdtDecoderState state(shape.decoderLayers);
        TdtDecoderV3::Window window;
        window.language = Language::english; // the top-K outputs are read too
        const TdtHypothesis hypothesis = decoder.decodeWithTimings(frames, expected.frameCount, expected.frameCount,
                                                                   *models.decoder, *models.joint, state, window);
        EXPECT_EQ(hypothesis.ySequence, expected.tokens) << shape.encoderHidden;
        EXPECT_EQ(hypothesis.timestamps, expected.frames) << shape.encoderHidden;
        EXPECT_EQ(hypothesis.tokenDurations, std::vector<int>(expected.tokens.size(), 1));
        for (float confidence : hypothesis.tokenConfidences)
            EXPECT_GT(confidence, 0.9F);
        // The state ends on the last token emitted, ready for a following window.
        EXPECT_EQ(state.lastToken, expected.tokens.back());
        EXPECT_EQ(state.hiddenState.shape(), (std::vector<std::int64_t>{shape.decoderLayers, 1, 640}));
    }
}

TEST(TdtStandInDecoding, AScriptSplitOverTwoWindowsWithACarriedStateGivesTheSameTokens) {
    const asr::TdtModelShape shape = asr::kTdt06bShape;
    testing::TemporaryDirectory directory;
    const LoadedModels models = loadStandIns(shape, directory.path());
    const asr::ExpectedTranscript expected = asr::expectedTranscript(kScript);
    const MLMultiArray all = asr::toneWordEncoderFrames(kScript, shape.encoderHidden);
    const int total = expected.frameCount;

    // The second window overlaps the first by the 25 frames a continued stream skips. The first ends
    // inside "re", which the carried state must not emit again.
    const int firstEnd = 40, secondStart = firstEnd - 25;
    TdtDecoderV3 decoder(AppLogger("TDT"), configFor(shape));
    TdtDecoderState state(shape.decoderLayers);
    const TdtHypothesis a = decoder.decodeWithTimings(framesBetween(all, 0, firstEnd), firstEnd, firstEnd,
                                                      *models.decoder, *models.joint, state, {});
    // A window that is not the last leaves a time jump for its successor, here 0.
    EXPECT_EQ(state.timeJump, 0);
    TdtDecoderV3::Window second;
    // Timestamps count from the start of the stream, so window frame 25 has to be reported as 15 +
    // 25 = 40.
    second.globalFrameOffset = secondStart;
    second.isLastChunk = true;
    // 58 - 15 = 43 frames, of which the first 25 were already covered.
    const int length = total - secondStart;
    const TdtHypothesis b = decoder.decodeWithTimings(framesBetween(all, secondStart, total), length, length,
                                                      *models.decoder, *models.joint, state, second);
    EXPECT_FALSE(b.ySequence.empty());

    // The two results are simply joined, with no shifting or removal of duplicates; a token
    // emitted twice or lost at the seam would break the equality.
    std::vector<int> tokens = a.ySequence, timestamps = a.timestamps;
    tokens.insert(tokens.end(), b.ySequence.begin(), b.ySequence.end());
    timestamps.insert(timestamps.end(), b.timestamps.begin(), b.timestamps.end());
    EXPECT_EQ(tokens, expected.tokens);
    EXPECT_EQ(timestamps, expected.frames);
    // The last window clears the time jump, as nothing follows it.
    EXPECT_FALSE(state.timeJump.has_value());
}

TEST(ToneWords, RenderedScriptsSpanTheirFrames) {
    const asr::ExpectedTranscript expected = asr::expectedTranscript(kScript);
    const std::vector<float> samples = asr::renderToneWords(kScript);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(expected.frameCount) * asr::kSamplesPerFrame);
    // Silent in pauses, sounding inside words.
    const auto energy = [&](int frame) {
        double sum = 0.0;
        for (int n = 0; n < asr::kSamplesPerFrame; ++n)
            sum += std::pow(samples[static_cast<std::size_t>(frame * asr::kSamplesPerFrame + n)], 2);
        return sum;
    };
    EXPECT_EQ(energy(0), 0.0);
    EXPECT_GT(energy(expected.frames[0] + 1), 1.0);
    // A word outside the known set is refused instead of being mapped to some slot.
    EXPECT_THROW(asr::slotOf("none"), std::invalid_argument);
}

} // namespace tdt_stand_in_decoding_test
} // namespace
} // namespace sonvale
