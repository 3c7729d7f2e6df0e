/*
 * Checks the two stages that turn speech tokens into audio: runFlow makes a mel from a voice and
 * its tokens, and runVocoder turns a window of that mel into samples. Scripted models record their
 * inputs and return values that show which frame or gain a result came from. One SplitMix64 passes
 * through both stages, so the flow has to run before the vocoder for the draws to match. A second
 * generator with the same seed replays those draws to give the expected values.
 */
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "support/ErrorText.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using testing::errorOf;
using testing::ScriptedModel;
namespace Stages = ChatterboxStages;

// Each prompt token brings two mel frames of 80 values, hence 160 values per token. Token k is 200
// + k, so its place in the flow input can be read from its value.
ChatterboxTables::Voice voiceOf(std::int64_t promptTokens) {
    ChatterboxTables::Voice voice;
    for (std::int64_t k = 0; k < promptTokens; ++k)
        voice.promptTokens.push_back(static_cast<std::int32_t>(200 + k));
    voice.promptFeat = {2 * promptTokens, 80, std::vector<float>(static_cast<std::size_t>(160 * promptTokens), 7.0F)};
    voice.embedding.assign(192, 0.25F);
    return voice;
}

// A flow model whose mel value at (channel c, frame f) is f, and a vocoder playing `samples` ones.
std::shared_ptr<ScriptedModel> frameNumberFlow(std::int64_t frames) {
    // The mel is laid out channel by channel, so value k belongs to frame k % frames.
    return std::make_shared<ScriptedModel>(ScriptedModel::describe({}, {}), [frames](const auto &, std::size_t) {
        std::vector<float> mel(static_cast<std::size_t>(80 * frames));
        for (std::size_t k = 0; k < mel.size(); ++k)
            mel[k] = static_cast<float>(static_cast<std::int64_t>(k) % frames);
        return ScriptedModel::Arrays{{"mel", testing::arrayOf({1, 80, frames}, mel)}};
    });
}

// With every sample at 1, what runVocoder returns is the gain it applied.
std::shared_ptr<ScriptedModel> onesVocoder(std::int64_t samples) {
    return std::make_shared<ScriptedModel>(ScriptedModel::describe({}, {}), [samples](const auto &, std::size_t) {
        return ScriptedModel::Arrays{
            {"audio", testing::arrayOf({1, samples}, std::vector<float>(static_cast<std::size_t>(samples), 1.0F))}};
    });
}

float fade(int i) {
    // The largest float below pi, not the nearest one. The tests compare the curve exactly, so
    // this constant and the order of operations matter. Index 0 gives cos(pi) and so 0; index 479
    // gives a cosine of nearly 1 and so about 1.
    constexpr float pi = 0x1.921FB4p+1F;
    return (std::cos(static_cast<float>(i) * pi / -479.0F + pi) + 1.0F) * 0.5F;
}

TEST(ChatterboxStagesTest, SplitNoiseEqualsOnePlainLoop) {
    for (const std::uint64_t seed : {0ULL, 42ULL, ~0ULL}) {
        SplitMix64 reference(seed);
        // An odd count leaves a remainder when the work is cut into an even number of parts.
        std::vector<float> expected(300'001);
        for (float &value : expected)
            value = reference.nextGaussian();
        SplitMix64 rng(seed);
        std::vector<float> values(expected.size());
        Stages::fillGaussians(rng, values);
        EXPECT_EQ(values, expected) << "seed " << seed;
        // With equal states, later draws continue just as they would after the plain loop.
        EXPECT_EQ(rng.state, reference.state);
        EXPECT_EQ(rng.next(), reference.next());
    }
}

TEST(ChatterboxStagesTest, DrawsFlowNoiseThenPhasesThenVocoderNoiseInOrder) {
    const auto voice = voiceOf(3);
    const std::vector<std::int64_t> speech{7, 6560};
    // Buckets of 100 mel frames: 432,000 noise values, enough to be split over threads.
    const ChatterboxStageBuckets buckets{500, 100};
    const auto flow = frameNumberFlow(100);
    const auto vocoder = onesVocoder(48'000);
    SplitMix64 rng(1234);
    const MLMultiArray mel = Stages::runFlow(*flow, voice, speech, rng, buckets);
    // The 3 prompt tokens cover frames 0 to 5 and the 2 speech tokens the next 4, so the window
    // starts at 6 and is 4 long.
    const auto samples = Stages::runVocoder(*vocoder, mel, 6, 4, rng, buckets);

    SplitMix64 reference(1234);
    const auto flowCalls = flow->calls();
    const auto &in = flowCalls.at(0);
    const auto &z = in.at("z");
    ASSERT_EQ(z.size(), 8'000U);
    // Five tokens give 10 real frames. Noise is drawn channel by channel for those frames alone;
    // the zero padding takes no draws, so 800 values are used here.
    for (int c = 0; c < 80; ++c)
        for (int f = 0; f < 100; ++f)
            ASSERT_EQ(z[static_cast<std::size_t>(c * 100 + f)], f < 10 ? reference.nextGaussian() : 0.0F)
                << c << ", " << f;
    const auto &tokens = in.at("tokens");
    EXPECT_EQ(std::vector<float>(tokens.begin(), tokens.begin() + 6), (std::vector<float>{200, 201, 202, 7, 6560, 0}));
    EXPECT_EQ(in.at("token_len"), std::vector<float>{5});
    EXPECT_EQ(in.at("prompt_len"), std::vector<float>{3});
    const auto &feat = in.at("prompt_feat");
    // Three prompt tokens fill 3 * 2 * 80 = 480 values, so index 480 is the first of the padding.
    EXPECT_EQ(feat[479], 7.0F);
    EXPECT_EQ(feat[480], 0.0F);
    EXPECT_EQ(in.at("embedding"), std::vector<float>(192, 0.25F));

    const auto vocoderCalls = vocoder->calls();
    const auto &played = vocoderCalls.at(0);
    const auto &phases = played.at("phase_vec");
    EXPECT_EQ(phases[0], 0.0F);
    // Phase 0 is fixed at zero without a draw; the other eight are drawn in turn.
    for (int h = 1; h < 9; ++h)
        EXPECT_EQ(phases[static_cast<std::size_t>(h)], reference.nextPhase());
    const auto &noise = played.at("noise");
    ASSERT_EQ(noise.size(), 432'000U);
    for (std::size_t k = 0; k < noise.size(); ++k)
        ASSERT_EQ(noise[k], reference.nextGaussian()) << k;
    // Catches any extra draw after the last noise value, which the comparisons above would not
    // see.
    EXPECT_EQ(rng.state, reference.state);

    // The generated frames start after the prompt's six: mel frame f is flow frame 6 + f.
    const auto &melIn = played.at("mel");
    EXPECT_EQ(melIn[0], 6.0F);
    EXPECT_EQ(melIn[79 * 100 + 3], 9.0F);
    EXPECT_EQ(melIn[79 * 100 + 4], 0.0F);
    EXPECT_EQ(samples.size(), 4U * 480U);
}

TEST(ChatterboxStagesTest, OneTokenGivesSilenceThenAFadeIn) {
    const ChatterboxStageBuckets small{10, 4};
    const auto flow = frameNumberFlow(4);
    SplitMix64 rng(9);
    const auto mel = Stages::runFlow(*flow, voiceOf(1), std::vector<std::int64_t>{5}, rng, small);
    const auto samples = Stages::runVocoder(*onesVocoder(4 * 480), mel, 2, 2, rng, small);
    // The one token gives 2 frames of 480 samples: the first frame is silenced and the second
    // faded in.
    ASSERT_EQ(samples.size(), 960U);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(samples[static_cast<std::size_t>(i)], 0.0F);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(samples[static_cast<std::size_t>(480 + i)], fade(i));
    // These checks do not use the fade helper, so a mistake shared by helper and stage would still
    // show.
    EXPECT_EQ(samples[480], 0.0F);
    EXPECT_NEAR(samples[959], 1.0F, 1e-6F);
    EXPECT_LT(samples[600], samples[700]);
}

TEST(ChatterboxStagesTest, ShortAudioKeepsItsLengthAndIsSilencedFirst) {
    const ChatterboxStageBuckets small{10, 4};
    const auto flow = frameNumberFlow(4);
    // Both lengths are below the 960 samples that two frames call for. 300 ends inside the
    // silence; 700 ends in the fade, where sample 699 has fade index 699 - 480 = 219.
    for (const std::int64_t length : {300, 700}) {
        SplitMix64 rng(1);
        const auto mel = Stages::runFlow(*flow, voiceOf(1), std::vector<std::int64_t>{5}, rng, small);
        const auto samples = Stages::runVocoder(*onesVocoder(length), mel, 2, 2, rng, small);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(length));
        EXPECT_EQ(samples[299], 0.0F);
        if (length > 480) {
            EXPECT_EQ(samples[699], fade(219));
        }
    }
}

TEST(ChatterboxStagesTest, RefusesWhatDoesNotFitAndMissingOutputs) {
    const ChatterboxStageBuckets small{10, 4};
    SplitMix64 rng(1);
    const std::vector<std::int64_t> nine(9, 1);
    // The bucket holds 10 tokens and the voice takes 2, which leaves 8 for speech.
    EXPECT_EQ(errorOf([&] { Stages::runFlow(*frameNumberFlow(4), voiceOf(2), nine, rng, small); }),
              ChatterboxError::generationTooLong(9, 8).what());

    const auto silent = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({}, {}), [](const auto &, std::size_t) { return ScriptedModel::Arrays{}; });
    const std::vector<std::int64_t> one{1};
    EXPECT_EQ(errorOf([&] { Stages::runFlow(*silent, voiceOf(1), one, rng, small); }),
              "Chatterbox synthesis failed: flow output missing");
    const auto mel = Stages::runFlow(*frameNumberFlow(4), voiceOf(1), one, rng, small);
    EXPECT_EQ(errorOf([&] { Stages::runVocoder(*silent, mel, 2, 2, rng, small); }),
              "Chatterbox synthesis failed: vocoder output missing");

    // The flow output must reach the last generated frame of the last channel.
    const auto shortMel = testing::arrayOf({1, 80 * 4 - 1}, {});
    // Channel 79, frame 3 sits at index 79 * 4 + 3 = 319, so 320 values are needed.
    EXPECT_EQ(errorOf([&] { Stages::runVocoder(*onesVocoder(960), shortMel, 2, 2, rng, small); }),
              "Chatterbox synthesis failed: flow output mel holds 319 values, expected at least 320");
    // Three frames would fit by themselves, but starting at frame 2 they end at 5, past the
    // bucket's 4.
    EXPECT_NE(errorOf([&] { Stages::runVocoder(*onesVocoder(960), mel, 2, 3, rng, small); }).find("exceed the bucket"),
              std::string::npos);
}

} // namespace
} // namespace sonvale
