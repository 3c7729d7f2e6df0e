/*
 * Checks RnntDecoder against scripted models, in which a FrameScript says what symbols each
 * encoder frame yields. A table of scripts runs both through the separate decoder and joint models
 * and through the fused one, and compares the tokens, their frames, the end-of-utterance flag and
 * the state left behind. Other tests check that the state lasts from call to call until a reset,
 * how the decoder reads array layouts, and which output name its error carries.
 */
#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "EouDoubles.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoderError.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {
namespace rnnt_decoder_test {

using namespace testing::eou;
using platform::ml::MLMultiArray;
using testing::ScriptedModel;
using Ids = std::vector<std::int64_t>;

// An empty array passes too, so a caller that cares about the size must check the shape as well.
bool allEqual(const MLMultiArray &array, float value) {
    const auto values = array.toFloats();
    return std::all_of(values.begin(), values.end(), [value](float v) { return v == value; });
}

TEST(RnntDecoderTest, DecodesTheFramesWithinTheBoundAndPastTheEndOfUtterance) {
    struct Case {
        const char *name;
        FrameScript script;
        // Frames from skip up to, but not including, the smaller of frames and validOutLen are
        // decoded: 4 frames with a bound of 3 leave out the token on frame 3.
        std::int64_t frames, skip;
        std::optional<std::int64_t> validOutLen;
        Ids tokens, tokenFrames;
        bool eou;
    };
    const Case cases[] = {
        {"all frames without a bound", {{0, {5}}, {3, {6}}}, 4, 0, std::nullopt, {5, 6}, {0, 3}, false},
        {"a bound beyond T decodes T frames", {{0, {5}}, {3, {6}}}, 4, 0, 9, {5, 6}, {0, 3}, false},
        {"the bound cuts the last frames", {{0, {5}}, {3, {6}}}, 4, 0, 3, {5}, {0}, false},
        {"a bound of 0 decodes nothing", {{0, {5}}}, 4, 0, 0, {}, {}, false},
        {"skipping to the bound decodes nothing", {{0, {5}}}, 4, 4, std::nullopt, {}, {}, false},
        {"frames keep their index after a skip", {{1, {5}}, {3, {6}}}, 5, 3, std::nullopt, {6}, {3}, false},
        {"two tokens on one frame, no third step",
         {{1, {5, 6}}, {2, {7}}},
         3,
         0,
         std::nullopt,
         {5, 6, 7},
         {1, 1, 2},
         false},
        // The end-of-utterance token ends its frame only: the words after the pause are decoded.
        {"end of utterance as a frame's first symbol",
         {{0, {5}}, {1, {kEou}}, {2, {7}}},
         3,
         0,
         std::nullopt,
         {5, 7},
         {0, 2},
         true},
        {"end of utterance as the second symbol", {{1, {5, kEou}}, {2, {7}}}, 3, 0, std::nullopt, {5, 7}, {1, 2}, true},
        {"nothing after the end of utterance on its frame", {{0, {kEou, 5}}, {1, {6}}}, 2, 0, 9, {6}, {1}, true},
        {"end of utterance on several frames, words between",
         {{0, {5}}, {1, {kEou}}, {2, {6}}, {3, {kEou}}, {4, {7, 8}}},
         5,
         0,
         std::nullopt,
         {5, 6, 7, 8},
         {0, 2, 4, 4},
         true},
        {"end of utterance on the last frame", {{0, {5}}, {1, {kEou}}}, 2, 0, std::nullopt, {5}, {0}, true},
        {"blank on every frame", {}, 4, 0, std::nullopt, {}, {}, false},
    };
    for (const bool fused : {false, true}) {
        for (const auto &c : cases) {
            // A new decoder for each case starts from the blank state, which the state checks
            // below count from. A null fused model selects the two-model path.
            RnntDecoder decoder(decoderDouble(), jointDouble(), fused ? fusedDouble() : nullptr);
            const auto result = decoder.decodeWithEOU(encoderFrames(c.frames, c.script), 0, c.skip, c.validOutLen);
            EXPECT_EQ(result.tokenIds, c.tokens) << c.name << (fused ? " (fused)" : "");
            EXPECT_EQ(result.tokenFrames, c.tokenFrames) << c.name;
            EXPECT_EQ(result.eouDetected, c.eou) << c.name;
            // The state moves once per emitted token, never on blank or the end-of-utterance token.
            const auto emitted = static_cast<float>(c.tokens.size());
            // The doubles add 1 to h and 2 to c for each token fed back, so {5, 6, 7} leaves 3 in
            // h and 6 in c.
            EXPECT_TRUE(allEqual(decoder.state().h, emitted)) << c.name;
            EXPECT_TRUE(allEqual(decoder.state().c, 2 * emitted)) << c.name;
            EXPECT_EQ(decoder.state().lastToken, c.tokens.empty() ? kBlank : c.tokens.back()) << c.name;
        }
    }
}

TEST(RnntDecoderTest, CarriesTheStateAcrossCallsUntilReset) {
    auto fused = fusedDouble();
    RnntDecoder decoder(decoderDouble(), jointDouble(), fused);
    decoder.decodeWithEOU(encoderFrames(2, {{0, {5}}}), 0, 0, std::nullopt);
    decoder.decodeWithEOU(encoderFrames(1, {{0, {6}}}), 0, 0, std::nullopt);
    auto calls = fused->calls();
    // The first decode made calls 0 to 2: token 5 on frame 0, blank on the same frame, blank on
    // frame 1. Call 3 therefore opens the second decode.
    EXPECT_EQ(calls[3].at("targets"), std::vector<float>{5}); // the second call starts after token 5
    EXPECT_EQ(calls[3].at("h_in")[0], 1.0F);

    decoder.resetState();
    decoder.decodeWithEOU(encoderFrames(1, {{0, {7}}}), 0, 0, std::nullopt);
    calls = fused->calls();
    // One frame with one token takes two calls, the token and the blank after it, so the second to
    // last call is the first since the reset.
    const auto &first = calls[calls.size() - 2];
    EXPECT_EQ(first.at("targets"), std::vector<float>{static_cast<float>(kBlank)});
    EXPECT_EQ(first.inputs.at("h_in").shape(), (std::vector<std::int64_t>{1, 1, 640}));
    EXPECT_TRUE(allEqual(first.inputs.at("h_in"), 0) && allEqual(first.inputs.at("c_in"), 0));
}

TEST(RnntDecoderTest, PassesTheJointOnlyTheLastStepOfAThreeDimensionalDecoderOutput) {
    for (const std::int64_t steps : {1, 3}) {
        auto joint = jointDouble();
        RnntDecoder decoder(decoderDouble(steps), joint);
        // Token 5 is followed by a blank only when the joint reads the step holding the fed token.
        const auto result = decoder.decodeWithEOU(encoderFrames(1, {{0, {5}}}), 0, 0, std::nullopt);
        EXPECT_EQ(result.tokenIds, Ids{5}) << steps;
        for (const auto &shape : joint->shapesOf("decoder_step"))
            EXPECT_EQ(shape, (std::vector<std::int64_t>{1, 640, 1})) << steps;
    }
}

TEST(RnntDecoderTest, ReadsEncoderStepsThroughStrides) {
    // [1, 4, 3] stored time-major: strides {12, 1, 4}.
    MLMultiArray strided({1, kHidden, 3}, platform::ml::MLMultiArrayDataType::float32, {12, 1, 4});
    const MLMultiArray dense = encoderFrames(3, {{2, {9}}});
    for (std::int64_t i = 0; i < dense.count(); ++i)
        strided.setValue(i, dense.value(i));
    auto joint = jointDouble();
    RnntDecoder decoder(decoderDouble(), joint);
    EXPECT_EQ(decoder.decodeWithEOU(strided, 0, 0, std::nullopt).tokenFrames, Ids{2});
    // Frames 0 and 1 are blank and take one joint call each, so call 2 is the first on frame 2.
    // Its values lie at offsets 8 to 11; reading the array as dense would take offsets 2, 5, 8 and
    // 11.
    EXPECT_EQ(joint->calls()[2].at("encoder_step"), (std::vector<float>{9, kBlank, 2, 0}));
}

TEST(RnntDecoderTest, NamesTheMissingOutput) {
    struct Case {
        std::shared_ptr<ScriptedModel> fused;
        std::string missing;
    };
    for (const auto &c : {Case{fusedDouble("h_out"), "h_out"}, Case{fusedDouble("token_id"), "token_id"},
                          Case{fusedDouble("c_out"), "c_out"}}) {
        RnntDecoder decoder(decoderDouble(), jointDouble(), c.fused);
        try {
            decoder.decodeWithEOU(encoderFrames(1, {{0, {5}}}), 0, 0, std::nullopt);
            // Reached only when decoding did not throw, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.missing;
        } catch (const RnntDecoderError &error) {
            EXPECT_EQ(error.outputName(), c.missing);
            EXPECT_EQ(std::string(error.what()), "RNNT decoder missing expected output: " + c.missing);
        }
    }
    // With no fused model the decoder model runs first, and this one returns no outputs at all;
    // the error then names "decoder".
    auto noDecoder = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{},
        [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; });
    RnntDecoder decoder(noDecoder, jointDouble());
    // EXPECT_THROW checks only the type, so the inner handler checks the name and rethrows for the
    // macro to see.
    EXPECT_THROW(
        try { decoder.decodeWithEOU(encoderFrames(1, {}), 0, 0, std::nullopt); } catch (const RnntDecoderError &e) {
            EXPECT_EQ(e.outputName(), "decoder");
            throw;
        },
        RnntDecoderError);
}

} // namespace rnnt_decoder_test
} // namespace
} // namespace sonvale
