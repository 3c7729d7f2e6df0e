/*
 * Checks the path from token ids to audio samples. The text model gives a duration and two feature
 * tables per token; durations become whole frame counts, features are repeated to match, and the
 * acoustic model turns them and seeded noise into 600 samples a frame. The doubles make this
 * readable: features encode token and channel, and the audio is noise times prosody channel 0, so
 * expected values can be worked out by hand. Other tests feed bad ids, speeds, durations or
 * outputs, and check both the error and that the acoustic model was not reached.
 */
#include "Sonvale/TTS/Varnel/Pipeline/VarnelSynthesizer.hpp"
#include "Sonvale/TTS/Shared/PairedGaussianNoise.hpp"
#include "Sonvale/TTS/Varnel/VarnelError.hpp"
#include "VarnelModelDoubles.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace sonvale {
namespace {
namespace varnel_synthesizer_test {

using testing::errorOf;
using testing::ScriptedModel;
namespace C = VarnelConstants;

// Consecutive ids, so each token can be told apart in the output: idsFrom(1, 3) gives 1, 2, 3.
std::vector<std::int32_t> idsFrom(std::int32_t first, std::size_t count) {
    std::vector<std::int32_t> ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// Fills the whole buffer in one call from a fresh generator, the sequence the synthesizer's noise
// input is compared with.
std::vector<float> noiseOf(std::uint64_t seed, std::size_t count) {
    std::vector<float> values(count);
    PairedGaussianNoise(seed).fill(values.data(), values.size());
    return values;
}

// Gives the code of the VarnelError that body throws. An exception of another type passes through
// and fails the test by itself. If nothing is thrown, ADD_FAILURE has already failed the test, and
// the value returned only completes the function.
VarnelErrorCode kindOf(const std::function<void()> &body) {
    try {
        body();
    } catch (const VarnelError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no VarnelError";
    return VarnelErrorCode::notInitialized;
}

TEST(VarnelFrameCounts, RoundHalfToEvenAfterTheSpeedWithAtLeastOneFrame) {
    struct Case {
        float duration, speed;
        std::int64_t frames;
    };
    // The duration is divided by the speed, then rounded, then raised to at least 1. So 3 / 2 =
    // 1.5 and 5 / 2 = 2.5 both give 2, while 3.5 gives 4; 0.4 rounds to 0 and becomes 1. A huge
    // finite value is capped: 1e20 gives 2147483648, which is 2 to the power 31.
    const std::vector<Case> cases{
        {3.0F, 2.0F, 2},  {5.0F, 2.0F, 2},  {2.5F, 1.0F, 2},  {3.5F, 1.0F, 4},           {2.49F, 1.0F, 2},
        {0.0F, 1.0F, 1},  {-4.0F, 1.0F, 1}, {0.4F, 1.0F, 1},  {0.6F, 1.0F, 1},           {1.5F, 1.0F, 2},
        {6.0F, 0.5F, 12}, {7.0F, 1.0F, 7},  {-0.0F, 1.0F, 1}, {1e20F, 1.0F, 2147483648},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(std::to_string(entry.duration) + " / " + std::to_string(entry.speed));
        const float durations[] = {entry.duration};
        EXPECT_EQ(VarnelSynthesizer::frameCounts(durations, entry.speed), std::vector<std::int64_t>{entry.frames});
    }
}

TEST(VarnelFrameCounts, ADurationThatGivesNoFrameCountFailsNamingTheOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The last pair is finite on both sides, but 3e38 / 1e-3 is 3e41, beyond the range of float,
    // so the quotient is infinite and fails like the others.
    for (const auto &[duration, speed] :
         std::vector<std::pair<float, float>>{{nan, 1.0F}, {inf, 1.0F}, {-inf, 1.0F}, {3e38F, 1e-3F}}) {
        // The bad value comes second, after a valid one, so a check of the first entry alone would
        // not pass.
        const float durations[] = {1.0F, duration};
        const auto text = errorOf([&] { VarnelSynthesizer::frameCounts(durations, speed); });
        EXPECT_EQ(text.rfind("Varnel CoreML prediction failed: output 'duration'", 0), 0u) << text;
        EXPECT_EQ(kindOf([&] { VarnelSynthesizer::frameCounts(durations, speed); }), VarnelErrorCode::predictionFailed);
    }
}

TEST(VarnelExpand, RepeatsEachTokenPerChannelInOrder) {
    // Two channels of three tokens: [a b c | d e f] with counts 2, 1, 3.
    const std::vector<float> features{1, 2, 3, 4, 5, 6};
    const std::vector<std::int64_t> counts{2, 1, 3};
    // Each channel row is expanded whole before the next: a twice, b once, c three times, then the
    // same for d, e, f. Two channels of 2 + 1 + 3 = 6 frames give 12 values.
    EXPECT_EQ(VarnelSynthesizer::expand(features, 2, counts), (std::vector<float>{1, 1, 2, 3, 3, 3, 4, 4, 5, 6, 6, 6}));
}

TEST(VarnelSynthesizer, LaysOutFramesNoiseAndFeaturesForTheAcousticModel) {
    // Ids 0, 5, 9, 0 last 2.5, 3.5, 0 and 1 frames: 2 + 4 + 1 + 1 = 8 frames.
    const auto text = testing::varnelTextDouble([](std::int32_t id) {
        return id == 0 ? 2.5F : id == 5 ? 3.5F : id == 9 ? 0.0F : 1.0F;
    });
    auto ids = std::vector<std::int32_t>{0, 5, 9, 7};
    const auto acoustic = testing::varnelAcousticDouble();
    const auto audio = VarnelSynthesizer::synthesize(ids, 1.0F, 42, *text, *acoustic);

    ASSERT_EQ(text->calls().size(), 1u);
    EXPECT_EQ(text->calls()[0].inputs.at("input_ids").shape(), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(text->calls()[0].inputs.at("input_ids").dataType(), platform::ml::MLMultiArrayDataType::int32);
    ASSERT_EQ(acoustic->calls().size(), 1u);
    // A named copy, because the reference taken below must point into something that lives to the
    // end of the test.
    const auto calls = acoustic->calls();
    const auto &call = calls[0];
    // The last axis is the frame count, 8, and the noise has one value per sample: 8 * 600 = 4800.
    EXPECT_EQ(call.inputs.at("en").shape(), (std::vector<std::int64_t>{1, 224, 8}));
    EXPECT_EQ(call.inputs.at("asr").shape(), (std::vector<std::int64_t>{1, 512, 8}));
    EXPECT_EQ(call.inputs.at("noise").shape(), (std::vector<std::int64_t>{1, 1, 4800}));
    // Prosody channel 0 holds the id itself, so this row shows which token owns each frame: 2.5
    // rounds to two frames of id 0, 3.5 to four of id 5, a zero duration still gives id 9 one
    // frame, and id 7 has one.
    const std::vector<float> channel0{0, 0, 5, 5, 5, 5, 9, 7};
    EXPECT_EQ(std::vector<float>(call.at("en").begin(), call.at("en").begin() + 8), channel0);
    // Prosody channel 223 and text channel 511 hold the token's value shifted by the channel.
    EXPECT_EQ(call.at("en")[223 * 8 + 2], 5.0F + 223.0F);
    EXPECT_EQ(call.at("asr")[511 * 8 + 7], -7.0F - 511.0F);
    EXPECT_EQ(call.at("noise"), noiseOf(42, 4800));
    ASSERT_EQ(audio.size(), 4800u);
    // Sample 1201 lies in frame 1201 / 600 = 2, where channel 0 is 5.
    EXPECT_EQ(audio[2 * 600 + 1], call.at("noise")[2 * 600 + 1] * 5.0F);
}

TEST(VarnelSynthesizer, TheSameSeedGivesTheSameNoiseAndSeedZeroIsTheIncrement) {
    const auto text = testing::varnelTextDouble([](std::int32_t) { return 1.0F; });
    const auto acoustic = testing::varnelAcousticDouble();
    // Ids start at 1 because the acoustic double multiplies by the id: a frame of id 0 would be
    // silent under each seed and hide a difference in noise.
    const auto ids = idsFrom(1, 3);
    const auto zero = VarnelSynthesizer::synthesize(ids, 1.0F, 0, *text, *acoustic);
    const auto increment = VarnelSynthesizer::synthesize(ids, 1.0F, 0x9E3779B97F4A7C15ULL, *text, *acoustic);
    const auto again = VarnelSynthesizer::synthesize(ids, 1.0F, 0, *text, *acoustic);
    const auto other = VarnelSynthesizer::synthesize(ids, 1.0F, 1, *text, *acoustic);
    EXPECT_EQ(zero, increment);
    EXPECT_EQ(zero, again);
    EXPECT_NE(zero, other);
}

TEST(VarnelSynthesizer, RefusesIdCountsAndSpeedsBeforeAnyModelRuns) {
    struct Case {
        std::size_t ids;
        float speed;
        std::string message; // empty: accepted
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The table also fixes the order of the checks. Two ids at speed 0 report the token count, so
    // the count is tested before the speed. NaN is reported by the "> 0" check, while infinity
    // passes that one and is caught by the upper bound. The limits themselves, 3 and 512 ids and
    // speed 4.0, are accepted.
    const std::vector<Case> cases{
        {2, 1.0F, "Varnel input processing failed: token count 2 out of range (3...512)"},
        {513, 1.0F, "Varnel input processing failed: token count 513 out of range (3...512)"},
        {2, 0.0F, "Varnel input processing failed: token count 2 out of range (3...512)"},
        {3, 0.0F, "Varnel input processing failed: speed must be > 0, got 0.0"},
        {3, -1.5F, "Varnel input processing failed: speed must be > 0, got -1.5"},
        {3, nan, "Varnel input processing failed: speed must be > 0, got nan"},
        {3, std::numeric_limits<float>::infinity(),
         "Varnel input processing failed: speed must be a finite number no higher than 4.0, got inf"},
        {3, 1e4F, "Varnel input processing failed: speed must be a finite number no higher than 4.0, got 10000.0"},
        {3, 4.0F, ""},
        {3, 1.0F, ""},
        {512, 1.0F, ""},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(std::to_string(entry.ids) + " ids at " + std::to_string(entry.speed));
        // New doubles for each case, so an empty call list speaks for this case alone.
        const auto text = testing::varnelTextDouble([](std::int32_t) { return 1.0F; });
        const auto acoustic = testing::varnelAcousticDouble();
        const auto ids = idsFrom(0, entry.ids);
        std::vector<float> audio;
        const auto message =
            errorOf([&] { audio = VarnelSynthesizer::synthesize(ids, entry.speed, 1, *text, *acoustic); });
        if (entry.message.empty()) {
            EXPECT_EQ(message, "no error");
            // Each token gets one frame, even at speed 4: 1 / 4 = 0.25 rounds to 0 and is raised
            // to 1. Three ids thus give 1800 samples.
            EXPECT_EQ(audio.size(), 600 * entry.ids);
        } else {
            EXPECT_EQ(message, entry.message);
            EXPECT_TRUE(text->calls().empty());
            EXPECT_TRUE(acoustic->calls().empty());
        }
    }
}

TEST(VarnelSynthesizer, HoldsChunksToFourThousandFrames) {
    // Four tokens of 1000 frames each, then one more frame on the last.
    for (const float last : {1000.0F, 1001.0F}) {
        const auto text = testing::varnelTextDouble([last](std::int32_t id) { return id == 3 ? last : 1000.0F; });
        const auto acoustic = testing::varnelAcousticDouble();
        // At 4000 frames the inputs hold millions of values, and this test needs just the audio
        // size and whether a call was made.
        acoustic->setRecordsValues(false);
        const auto ids = idsFrom(0, 4);
        if (last == 1000.0F) {
            // The limit is inclusive: 4000 frames * 600 samples = 2,400,000.
            EXPECT_EQ(VarnelSynthesizer::synthesize(ids, 1.0F, 3, *text, *acoustic).size(), 2'400'000u);
        } else {
            EXPECT_EQ(errorOf([&] { VarnelSynthesizer::synthesize(ids, 1.0F, 3, *text, *acoustic); }),
                      "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
            // The total is known once the text model has run, so the check falls between the two
            // models.
            EXPECT_TRUE(acoustic->calls().empty());
        }
    }
}

TEST(VarnelSynthesizer, AChunkTooLongOnlyAtTheCallersSpeedNamesTheSlowestSpeedThatFits) {
    // 64 tokens of two frames: 128 frames at normal speed.
    const auto text = testing::varnelTextDouble([](std::int32_t) { return 2.0F; });
    const auto acoustic = testing::varnelAcousticDouble();
    acoustic->setRecordsValues(false);
    const auto ids = idsFrom(0, 64);
    // Both speeds must lead to the same advice, since it depends on the predicted durations and
    // not on the speed asked for. At 0.01 each token needs 2 / 0.01 = 200 frames, 12800 in all.
    for (const float speed : {1e-6F, 0.01F}) {
        const std::string message = errorOf([&] { VarnelSynthesizer::synthesize(ids, speed, 3, *text, *acoustic); });
        // The prefix and the advice are matched separately, which leaves the frame count between
        // them unchecked.
        EXPECT_EQ(
            message.rfind("Varnel input processing failed: speed " + platform::formatNumber(speed) + " needs ", 0), 0u)
            << message;
        EXPECT_NE(message.find("over the limit of 4000; use a speed of at least 0.033"), std::string::npos) << message;
    }
    EXPECT_TRUE(acoustic->calls().empty());
    // The advised speed has to work when used. Rounding is per token: 2 / 0.033 is about 60.6, so
    // 61 frames each, and 64 * 61 = 3904 stays within 4000.
    EXPECT_EQ(VarnelSynthesizer::synthesize(ids, 0.033F, 3, *text, *acoustic).size(), 600u * 64u * 61u);
}

TEST(VarnelSynthesizer, ANonFiniteDurationFailsInsteadOfEndingTheProcess) {
    // Id 1 is the middle of three tokens, so a single bad duration among good ones fails the whole
    // chunk.
    const auto text = testing::varnelTextDouble(
        [](std::int32_t id) { return id == 1 ? std::numeric_limits<float>::quiet_NaN() : 1.0F; });
    const auto acoustic = testing::varnelAcousticDouble();
    const auto ids = idsFrom(0, 3);
    EXPECT_EQ(kindOf([&] { VarnelSynthesizer::synthesize(ids, 1.0F, 3, *text, *acoustic); }),
              VarnelErrorCode::predictionFailed);
    EXPECT_TRUE(acoustic->calls().empty());
}

// A text model whose outputs a test writes itself.
std::shared_ptr<ScriptedModel> textModelAnswering(ScriptedModel::Arrays outputs) {
    // The inputs are ignored and each call gets the same arrays, so a test must shape them for the
    // number of ids it passes.
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [outputs](const ScriptedModel::Arrays &, std::size_t) { return outputs; });
}

std::vector<float> filled(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

TEST(VarnelSynthesizer, RefusesMalformedTextOutputsNamingThem) {
    using platform::ml::MLMultiArrayDataType;
    // Well-formed outputs for three ids, with 224 * 3 = 672 and 512 * 3 = 1536 values. Each case
    // below replaces or drops one of them, so the message can be tied to that output.
    const auto duration = testing::arrayOf({1, 3}, filled(3, 1.0F));
    const auto d = testing::arrayOf({1, 224, 3}, filled(672, 0.5F));
    const auto asr = testing::arrayOf({1, 512, 3}, filled(1536, 0.5F));
    struct Case {
        std::string name;
        ScriptedModel::Arrays outputs;
        std::string message;
    };
    // The "time not last" case has the right number of values, 672, so comparing element counts
    // would let it through; the axes themselves must be compared. The "integer durations" case has
    // the right shape and fails on its data type.
    const std::vector<Case> cases{
        {"223 channels",
         {{"duration", duration}, {"d", testing::arrayOf({1, 223, 3}, filled(669, 0.5F))}, {"asr_tok", asr}},
         "output 'd' has shape [1, 223, 3], expected 224\u00D73"},
        {"time not last",
         {{"duration", duration}, {"d", testing::arrayOf({1, 3, 224}, filled(672, 0.5F))}, {"asr_tok", asr}},
         "output 'd' has shape [1, 3, 224], expected 224\u00D73"},
        {"no asr_tok", {{"duration", duration}, {"d", d}}, "missing output 'asr_tok'"},
        {"short durations",
         {{"duration", testing::arrayOf({1, 2}, filled(2, 1.0F))}, {"d", d}, {"asr_tok", asr}},
         "output 'duration' has shape [1, 2], expected 1\u00D73"},
        {"integer durations",
         {{"duration", testing::arrayOf({1, 3}, filled(3, 1.0F), MLMultiArrayDataType::int32)},
          {"d", d},
          {"asr_tok", asr}},
         "output 'duration' is not float32"},
        {"empty shape",
         {{"duration", platform::ml::MLMultiArray({}, MLMultiArrayDataType::float32)}, {"d", d}, {"asr_tok", asr}},
         "output 'duration' has shape [], expected 1\u00D73"},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto text = textModelAnswering(entry.outputs);
        const auto acoustic = testing::varnelAcousticDouble();
        const auto ids = idsFrom(0, 3);
        EXPECT_EQ(errorOf([&] { VarnelSynthesizer::synthesize(ids, 1.0F, 3, *text, *acoustic); }),
                  "Varnel CoreML prediction failed: " + entry.message);
        EXPECT_TRUE(acoustic->calls().empty());
    }
}

TEST(VarnelSynthesizer, ReadsStridedOutputsByChannelAndTime) {
    // "d" with padded strides: each channel row of 3 values is 8 apart and each time step 2 apart.
    std::vector<float> prosody;
    // The value encodes its place: channel 223 at time 2 holds 22302. A value read from the wrong
    // slot therefore shows.
    for (int c = 0; c < 224; ++c)
        for (int t = 0; t < 3; ++t)
            prosody.push_back(static_cast<float>(100 * c + t));
    // Element (c, t) sits at offset 8 * c + 2 * t, whereas packed rows of three would put it at 3
    // * c + t. Reading the buffer without the strides would mix in padding.
    const auto d = ScriptedModel::strided({1, 224, 3}, {224 * 8, 8, 2}, prosody);
    // Durations are accepted here without a leading axis, as the shape {3}. They add up to 1 + 2 +
    // 1 = 4 frames.
    const auto duration = ScriptedModel::strided({3}, {3}, {1.0F, 2.0F, 1.0F});
    const auto text = textModelAnswering(
        {{"duration", duration}, {"d", d}, {"asr_tok", testing::arrayOf({1, 512, 3}, filled(1536, 0.0F))}});
    const auto acoustic = testing::varnelAcousticDouble();
    const auto ids = idsFrom(0, 3);
    const auto audio = VarnelSynthesizer::synthesize(ids, 1.0F, 3, *text, *acoustic);
    EXPECT_EQ(audio.size(), 4u * 600);
    const auto en = acoustic->calls().at(0).at("en");
    // Asserted rather than expected, since the iterator arithmetic below would leave a shorter
    // vector.
    ASSERT_EQ(en.size(), 224u * 4);
    // Time 1 has two frames and so appears twice, in the first channel here and in the last one
    // below.
    EXPECT_EQ(std::vector<float>(en.begin(), en.begin() + 4), (std::vector<float>{0, 1, 1, 2}));
    EXPECT_EQ(std::vector<float>(en.end() - 4, en.end()), (std::vector<float>{22300, 22301, 22301, 22302}));

    const platform::ml::MLDictionaryFeatureProvider provider(
        std::map<std::string, platform::ml::MLMultiArray>{{"d", d}});
    // Read directly, the result is packed by channel with the padding gone, so it equals the 672
    // values written above.
    EXPECT_EQ(VarnelSynthesizer::readChannelsByTime(provider, "d", 224, 3), prosody);
}

TEST(VarnelSynthesizer, APredictionFailureBecomesPredictionFailed) {
    const auto text = testing::varnelTextDouble([](std::int32_t) { return 1.0F; });
    const auto acoustic = testing::varnelAcousticDouble();
    // Only call 0 is set to fail. The second synthesis makes call 1 on the same double and
    // succeeds with 3 * 600 = 1800 samples.
    acoustic->failCall(0, std::make_exception_ptr(std::runtime_error("acoustic broke")));
    const auto ids = idsFrom(0, 3);
    EXPECT_EQ(errorOf([&] { VarnelSynthesizer::synthesize(ids, 1.0F, 3, *text, *acoustic); }),
              "Varnel CoreML prediction failed: acoustic broke");
    // The models stay usable.
    EXPECT_EQ(VarnelSynthesizer::synthesize(ids, 1.0F, 3, *text, *acoustic).size(), 1800u);
}

} // namespace varnel_synthesizer_test
} // namespace
} // namespace sonvale
