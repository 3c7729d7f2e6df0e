/*
 * Drives the transducer decoding loop of UnifiedRnntDecoder with scripted prediction and joint
 * networks, so that the tokens, their frames and the number of network runs can be stated exactly.
 * A test builds encoder frames that name the tokens to be spoken, decodes a range of them, then
 * looks at the emissions, the recorded model calls and the stored token and states. That stored
 * state carries over from one decode call to the next, so the order of the calls within a test
 * matters.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "UnifiedDoubles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {

using namespace testing::unified;
using testing::ScriptedModel;
using Emission = UnifiedRnntDecoder::Emission;
using Emissions = std::vector<Emission>;

// The models are kept beside the decoder so that a test can read their recorded calls afterwards.
// Members are initialised in the order they are declared, so rnnt has to stay last: its
// constructor is given the other two.
struct DecoderFixture {
    std::shared_ptr<ScriptedModel> decoder = decoderDouble();
    std::shared_ptr<ScriptedModel> joint;
    UnifiedRnntDecoder rnnt;

    explicit DecoderFixture(JointOptions options = {}, UnifiedConfig config = smallConfig())
        : joint(jointDouble(std::move(options))), rnnt(decoder, joint, config) {}

    // Collects the first target of each prediction-network run, in call order.
    std::vector<float> fedTokens() const {
        std::vector<float> tokens;
        for (const auto &call : decoder->calls())
            tokens.push_back(call.at("targets")[0]);
        return tokens;
    }
};

// Frames 1 and 3 speak 5 and 6, frame 4 speaks 7 then 8; the others are silent.
platform::ml::MLMultiArray spoken(std::int64_t frames = 10) {
    return encoderFrames(frames, [](std::int64_t t) {
        switch (t) {
        case 1:
            return Frame{5, kBlank, false, 0.9F};
        case 3:
            return Frame{6, kBlank, false, 0.8F};
        // Both tokens of a frame come back with that frame's one probability, 0.7 here.
        case 4:
            return Frame{7, 8, false, 0.7F};
        // Frame 7 speaks 9, the last of the five tokens in the default ten frames.
        case 7:
            return Frame{9, kBlank, false, 0.6F};
        default:
            return Frame{};
        }
    });
}

TEST(UnifiedRnntDecoderTest, EmitsEachFramesTokensWithStreamFrames) {
    DecoderFixture fixture;
    // The last argument is added to the index within the encoder output: index 1 is reported as
    // frame 101 and index 7 as 107.
    const auto emissions = fixture.rnnt.decode(spoken(), 0, 10, 100);
    EXPECT_EQ(emissions, (Emissions{{5, 101, 0.9F}, {6, 103, 0.8F}, {7, 104, 0.7F}, {8, 104, 0.7F}, {9, 107, 0.6F}}));
    // One prediction-network run to start and one per emitted token; the first is fed the blank with
    // zero states.
    EXPECT_EQ(fixture.fedTokens(), (std::vector<float>{kBlank, 5, 6, 7, 8, 9}));
    const auto first = fixture.decoder->calls().front();
    EXPECT_EQ(first.at("h_in"), std::vector<float>(6, 0.0F));
    EXPECT_EQ(first.at("target_length"), std::vector<float>{1});
    // The stored state lags one token: the last token with the states before it was fed.
    EXPECT_EQ(fixture.rnnt.lastToken(), 9);
    // Six runs were made, yet h holds 5: it is what the sixth run was fed, not what that run gave
    // back.
    EXPECT_EQ(fixture.rnnt.hState().toFloats(), std::vector<float>(6, 5.0F));
    EXPECT_EQ(fixture.rnnt.cState().toFloats(), std::vector<float>(6, 10.0F));
}

TEST(UnifiedRnntDecoderTest, SplitRangesDecodeLikeOneRange) {
    DecoderFixture whole, split;
    const auto encoded = spoken();
    const auto expected = whole.rnnt.decode(encoded, 0, 10, 0);
    auto emissions = split.rnnt.decode(encoded, 0, 5, 0);
    // This call begins by feeding the stored token 8 again with the states from before it, which
    // rebuilds the prediction the first call ended with. Were the states after token 8 stored
    // instead, that token would be counted twice.
    const auto rest = split.rnnt.decode(encoded, 5, 10, 0);
    emissions.insert(emissions.end(), rest.begin(), rest.end());
    EXPECT_EQ(emissions, expected);
    EXPECT_EQ(split.rnnt.lastToken(), whole.rnnt.lastToken());
    EXPECT_EQ(split.rnnt.hState().toFloats(), whole.rnnt.hState().toFloats());
}

TEST(UnifiedRnntDecoderTest, EmptyRangesAndZeroSymbolLimits) {
    DecoderFixture fixture;
    EXPECT_TRUE(fixture.rnnt.decode(spoken(), 4, 4, 0).empty());
    // An empty range still costs the opening prediction run, but the states that run returns are
    // not stored, so the blank and the zero states remain.
    EXPECT_EQ(fixture.decoder->calls().size(), 1u);
    EXPECT_EQ(fixture.rnnt.lastToken(), kBlank);
    EXPECT_EQ(fixture.rnnt.hState().toFloats(), std::vector<float>(6, 0.0F));

    UnifiedConfig silent = smallConfig();
    silent.maxSymbolsPerFrame = 0;
    DecoderFixture limited({}, silent);
    EXPECT_TRUE(limited.rnnt.decode(spoken(), 0, 10, 0).empty());
    // The limit is tested before the joint network is asked, so with no symbols allowed it is not
    // called at all.
    EXPECT_TRUE(limited.joint->calls().empty());
}

TEST(UnifiedRnntDecoderTest, AFrameStopsAtTheSymbolLimitWithoutAskingForABlank) {
    DecoderFixture fixture;
    // Frame 0 answers 5 however often it is asked, so only the limit of ten symbols gets the loop
    // on to frame 1.
    const auto encoded = encoderFrames(2, [](std::int64_t t) { return t == 0 ? Frame{5, kBlank, true} : Frame{}; });
    const auto emissions = fixture.rnnt.decode(encoded, 0, 2, 0);
    ASSERT_EQ(emissions.size(), 10u);
    for (const auto &emission : emissions)
        EXPECT_EQ(emission.frame, 0);
    // Ten joint calls on frame 0, one on the silent frame 1; eleven prediction-network runs.
    EXPECT_EQ(fixture.joint->calls().size(), 11u);
    EXPECT_EQ(fixture.decoder->calls().size(), 11u);
}

TEST(UnifiedRnntDecoderTest, MissingProbabilityCountsAsZero) {
    DecoderFixture fixture(JointOptions{false, {}});
    // Frame 1 is scripted with 0.9, but this joint gives no probability; the token is still
    // emitted, with 0 in its place.
    EXPECT_EQ(fixture.rnnt.decode(spoken(), 0, 2, 0), (Emissions{{5, 1, 0.0F}}));
}

TEST(UnifiedRnntDecoderTest, AFailedDecodeKeepsTheStateAndResetStartsAfresh) {
    bool failing = false;
    // The callback reads failing by reference, so the test can switch the joint between failing
    // and working; failing is declared first so that it outlives the fixture.
    DecoderFixture fixture(JointOptions{true, [&](std::size_t) { return failing; }});
    const auto encoded = spoken();
    fixture.rnnt.decode(encoded, 0, 2, 0);
    const auto h = fixture.rnnt.hState().toFloats();
    failing = true;
    EXPECT_THROW(fixture.rnnt.decode(encoded, 2, 5, 0), std::runtime_error);
    // After the throw the decoder still stands where the first call left it, behind token 5. That
    // is what lets the same range be decoded again below with the result of an undisturbed run.
    EXPECT_EQ(fixture.rnnt.lastToken(), 5);
    EXPECT_EQ(fixture.rnnt.hState().toFloats(), h);
    failing = false;
    EXPECT_EQ(fixture.rnnt.decode(encoded, 2, 5, 0), (Emissions{{6, 3, 0.8F}, {7, 4, 0.7F}, {8, 4, 0.7F}}));

    fixture.rnnt.reset();
    EXPECT_EQ(fixture.rnnt.lastToken(), kBlank);
    EXPECT_EQ(fixture.rnnt.hState().toFloats(), std::vector<float>(6, 0.0F));
    // An empty range emits nothing but makes the opening run, which shows the token that is fed
    // first after a reset.
    fixture.rnnt.decode(encoded, 0, 0, 0);
    EXPECT_EQ(fixture.fedTokens().back(), kBlank);
}

TEST(UnifiedRnntDecoderTest, ATokenIdThatIsNoTokenFails) {
    // -1 lies below the ids, 3e9 above the largest 32-bit int, 2147483647, and NaN is false in
    // every ordered comparison, so a check that only rejects too small or too large values would
    // let it pass. Converting the last two to a 32-bit int is undefined in C++, so the range has
    // to be tested on the float.
    for (const float raw : {-1.0F, 3e9F, std::nanf("")}) {
        const auto joint = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [raw](const ScriptedModel::Arrays &, std::size_t) {
                return ScriptedModel::Arrays{{"token_id", testing::arrayOf({1}, {raw})}};
            });
        UnifiedRnntDecoder rnnt(decoderDouble(), joint, smallConfig());
        EXPECT_THROW(rnnt.decode(spoken(), 0, 3, 0), ASRError) << raw;
        EXPECT_EQ(rnnt.lastToken(), kBlank);
    }
}

TEST(UnifiedRnntDecoderTest, MissingOutputsFail) {
    const std::vector<std::pair<std::shared_ptr<ScriptedModel>, std::shared_ptr<ScriptedModel>>> broken{
        {std::make_shared<ScriptedModel>(
             platform::ml::MLModelDescription{},
             [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; }),
         jointDouble()},
        {decoderDouble(), std::make_shared<ScriptedModel>(
                              platform::ml::MLModelDescription{},
                              [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; })},
    };
    // Entry k is the message expected from pair k: first a prediction network without outputs
    // beside a working joint, then the reverse.
    const std::vector<std::string> messages{"ASR processing failed: Unified decoder failed",
                                            "ASR processing failed: Unified joint decision missing token_id"};
    for (std::size_t k = 0; k < broken.size(); ++k) {
        UnifiedRnntDecoder rnnt(broken[k].first, broken[k].second, smallConfig());
        try {
            rnnt.decode(spoken(), 0, 3, 0);
            ADD_FAILURE() << k;
        } catch (const ASRError &error) {
            EXPECT_EQ(error.what(), messages[k]);
        }
    }
}

} // namespace
} // namespace sonvale
