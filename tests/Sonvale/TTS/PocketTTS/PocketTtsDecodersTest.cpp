/*
 * Checks the random generator, the flow decoder and the Mimi audio decoder of the PocketTTS
 * synthesizer without real models. Scripted models compute simple outputs from their inputs, so
 * every expected value can be worked out by hand. The flow decoder turns a hidden state plus
 * seeded noise into a 32-value latent, and the Mimi decoder turns a latent into 1920 audio samples
 * while its state passes from one step to the next. That state starts from files or zeros and is
 * replaced after a step by the model outputs that the key mapping names.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "support/HostileFiles.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include <fstream>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::arrayOf;
using testing::ScriptedModel;
using S = PocketTtsSynthesizer;

// Returns the error's text so that a failure can be compared in one line. Other exception types
// are not caught and fail the test; a body that succeeds gives a marker no real message would
// match.
template <typename Body> std::string failureOf(Body body) {
    try {
        body();
    } catch (const PocketTTSError &error) {
        return error.text();
    }
    return "(no failure)";
}

// Pins exact values, because the same seed has to give the same noise everywhere. The seed 0 case
// checks the four state words first and then the generator's raw output, which tells a seeding
// error from a stepping error.
TEST(SeededRNG, SeedsWithSplitMix64AndDrawsTheReferenceSequence) {
    const SeededRNG zero(0);
    EXPECT_EQ(zero.state, (std::array<std::uint64_t, 4>{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                                        0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL}));
    SeededRNG words(0);
    EXPECT_EQ(words.next(), 0x99ec5f36cb75f2b4ULL);
    EXPECT_EQ(words.next(), 0xbf6e1f784956452aULL);
    EXPECT_EQ(words.next(), 0x1a5f849d4933e6e0ULL);

    // The bound is 2^24 + 1, so draws run from 0 to 16777216 inclusive. Equal states after equal
    // calls show that a draw depends on nothing but the generator.
    SeededRNG draws(42), again(42);
    std::vector<std::uint32_t> got;
    for (int k = 0; k < 8; ++k)
        got.push_back(draws.nextBelow((1u << 24) + 1));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{798407, 7147834, 3794073, 242528, 14871647, 96594, 5924318, 15459841}));
    for (int k = 0; k < 8; ++k)
        again.nextBelow((1u << 24) + 1);
    EXPECT_EQ(draws, again);
}

TEST(SeededRNG, NoiseAtTheExtremes) {
    SeededRNG rng(7);
    // Temperature 0 must give exact zeros, not small values.
    EXPECT_EQ(S::flowNoise(0.0f, rng), std::vector<float>(32, 0.0f));
    // The scale is the square root of the temperature, which is NaN for a negative one, and the
    // NaN is passed on rather than replaced.
    for (float value : S::flowNoise(-1.0f, rng))
        EXPECT_TRUE(std::isnan(value));
    // With s0 = s2 = 0 every word of this state is 1, so the first two draws are a = b = 0: the largest
    // magnitude the recipe can give, sqrt(-2 ln 2^-149), finite.
    SeededRNG extreme(0);
    extreme.state = {0, 0x7d6c16c16c16c16cULL, 0, 0};
    const float largest = S::flowNoise(1.0f, extreme)[0];
    EXPECT_TRUE(std::isfinite(largest));
    EXPECT_NEAR(largest, 14.37212, 1e-4);
    // The recipe on the reference draws of seed 42: a before b, a radius from a and an angle from b.
    SeededRNG reference(42);
    // Each value uses two draws and the cosine. Seed 42 draws 798407 and 7147834; over 2^24 they
    // are a = 0.04759 and b = 0.42604. The radius sqrt(-2 ln a) is 2.4679 and cos(2 pi b) is
    // -0.8940, which gives -2.2062. The second value comes from the next pair, not from the sine
    // of the first.
    const auto noise = S::flowNoise(1.0f, reference);
    EXPECT_NEAR(noise[0], -2.2061791, 1e-5);
    EXPECT_NEAR(noise[1], 1.7171787, 1e-5);
    // Temperature scales by its square root.
    SeededRNG a(3), b(3);
    // Equal seeds give equal draws, so the two lists differ only by the factor sqrt(0.25) = 0.5.
    const auto one = S::flowNoise(1.0f, a), quarter = S::flowNoise(0.25f, b);
    for (std::size_t i = 0; i < one.size(); ++i)
        EXPECT_NEAR(quarter[i], one[i] * 0.5f, 1e-6f);
}

TEST(PocketTtsFlowDecoder, SendsHiddenStateAndNoiseAndReadsTheLatent) {
    // Returns the sum of both inputs, so the result shows what was sent. The latent has 40 values
    // although 32 are wanted, and its output name is one the decoder cannot know in advance.
    ScriptedModel model(platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &in, std::size_t) {
        std::vector<float> latent(40);
        for (int i = 0; i < 32; ++i)
            latent[i] = static_cast<float>(in.at("transformer_out").value(i)) +
                        static_cast<float>(in.at("latent_init").value(i));
        return ScriptedModel::Arrays{{"renamed", arrayOf({1, 40}, latent, MLMultiArrayDataType::float16)}};
    });
    std::vector<float> hidden(1100);
    // Small whole numbers are exact in half precision, so the comparisons below can ask for
    // equality.
    for (std::size_t k = 0; k < hidden.size(); ++k)
        hidden[k] = static_cast<float>(k % 7);
    SeededRNG rng(5), reference(5);
    // 1100 hidden values go in, and only the first 1024 may reach the model. At temperature 0 the
    // noise is zero, so the latent must equal the first 32 hidden values.
    const auto latent = S::flowDecode(arrayOf({1, 1, 1100}, hidden, MLMultiArrayDataType::float16), 0.0f, model, rng);
    const auto call = model.calls().at(0);
    EXPECT_EQ(call.inputs.at("transformer_out").shape(), (std::vector<std::int64_t>{1, 1024}));
    EXPECT_EQ(call.at("transformer_out"), std::vector<float>(hidden.begin(), hidden.begin() + 1024));
    EXPECT_EQ(call.at("latent_init"), std::vector<float>(32, 0.0f));
    EXPECT_EQ(latent, std::vector<float>(hidden.begin(), hidden.begin() + 32));
    // The generator moved on by the frame's 64 draws.
    for (int k = 0; k < 64; ++k)
        reference.nextBelow((1u << 24) + 1);
    // 32 values at two draws each make 64. They are taken at temperature 0 as well, so the
    // temperature does not shift the random sequence of later frames.
    EXPECT_EQ(rng, reference);

    // A hidden state that is too short is refused, while a longer one is cut as above.
    EXPECT_EQ(failureOf([&] {
                  S::flowDecode(arrayOf({1, 1, 1000}, std::vector<float>(1000)), 1.0f, model, rng);
              }),
              "flowlm_step transformer output holds 1000 values, expected at least 1024");
    ScriptedModel silent(platform::ml::MLModelDescription{},
                         [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; });
    // A flat array of 1024 values gets past the size check, so the error here comes from the empty
    // model output.
    EXPECT_EQ(failureOf([&] { S::flowDecode(arrayOf({1024}, std::vector<float>(1024)), 1.0f, silent, rng); }),
              "Missing fused flow decoder latent_final output");
}

// The mapping leads from a state's input name to the output that holds its next value. The entry
// "empty" has a shape but no mapping; it covers a state with no elements.
PocketTtsMimiKeys mimiKeys() {
    PocketTtsMimiKeys keys;
    keys.audioOutput = "audio";
    keys.stateMapping = {{"conv0_prev", "var_9"}, {"attn0_offset", "var_2"}};
    keys.stateShapes = {{"conv0_prev", {1, 2, 3}}, {"attn0_offset", {1}}, {"empty", {0, 4}}};
    return keys;
}

// Audio is the latent's first value plus the step's offset state; the offset counts the steps.
ScriptedModel mimiModel(MLMultiArrayDataType audioType) {
    // audioType is captured by value because the model outlives this call. Both state outputs
    // depend on the incoming offset, so a step that received stale state would show in the audio.
    return ScriptedModel(platform::ml::MLModelDescription{}, [audioType](const ScriptedModel::Arrays &in, std::size_t) {
        const float offset = static_cast<float>(in.at("attn0_offset").value(0));
        std::vector<float> audio(1920);
        for (std::size_t k = 0; k < audio.size(); ++k)
            audio[k] = static_cast<float>(in.at("latent").value(0)) + offset + static_cast<float>(k % 3) * 0.25f;
        return ScriptedModel::Arrays{{"audio", arrayOf({1, 1, 1920}, audio, audioType)},
                                     {"var_9", arrayOf({1, 2, 3}, std::vector<float>(6, offset))},
                                     {"var_2", arrayOf({1}, {offset + 1})}};
    });
}

TEST(PocketTtsMimiDecoder, InitialStateFromFilesOrZeros) {
    testing::TemporaryDirectory root;
    const auto folder = root.path() / "constants_bin" / "mimi_init_state";
    std::filesystem::create_directories(folder);
    const std::vector<float> conv{1, 2, 3, 4, 5, 6};
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the load. 24 bytes are the six floats of shape [1, 2, 3].
    std::ofstream(folder / "conv0_prev.bin", std::ios::binary).write(reinterpret_cast<const char *>(conv.data()), 24);
    std::ofstream(folder / "attn0_offset.bin", std::ios::binary).write("\0\0", 2); // too short
    const auto state = S::loadMimiInitialState(root.path(), mimiKeys());
    EXPECT_EQ(state.tensors.at("conv0_prev").toFloats(), conv);
    // Two bytes are less than one float, so this state falls back to zero while the good file
    // beside it is still used.
    EXPECT_EQ(state.tensors.at("attn0_offset").toFloats(), std::vector<float>{0});
    EXPECT_EQ(state.tensors.at("empty").count(), 0);

    // Opening the file again truncates it. 20 bytes hold five of six floats, and the result must
    // be all zeros, not five values and a gap.
    std::ofstream(folder / "conv0_prev.bin", std::ios::binary).write(reinterpret_cast<const char *>(conv.data()), 20);
    EXPECT_EQ(S::loadMimiInitialState(root.path(), mimiKeys()).tensors.at("conv0_prev").toFloats(),
              std::vector<float>(6, 0.0f));
}

TEST(PocketTtsMimiDecoder, HostileStateFilesLeaveTheStateAtZeros) {
    testing::TemporaryDirectory root;
    const auto folder = root.path() / "constants_bin" / "mimi_init_state";
    std::filesystem::create_directories(folder);
    const std::vector<float> conv{1, 2, 3, 4, 5, 6};
    // The content offered is the valid 24 bytes, so a loader that read it would return 1 to 6 and
    // not zeros. The oversized file is 4 GiB.
    testing::forEachHostileFile(
        folder, "conv0_prev.bin", std::uintmax_t{1} << 32,
        [&](const std::filesystem::path &, testing::HostileFile kind) {
            EXPECT_EQ(S::loadMimiInitialState(root.path(), mimiKeys()).tensors.at("conv0_prev").toFloats(),
                      std::vector<float>(6, 0.0f))
                << testing::nameOf(kind);
        },
        testing::allHostileFiles(), std::string(reinterpret_cast<const char *>(conv.data()), 24));
}

TEST(PocketTtsMimiDecoder, StepsCarryTheStateAndReadAudioByType) {
    std::vector<std::vector<float>> audio;
    // The same two steps run once for each audio type, and the sample lists are compared at the
    // end.
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        auto model = mimiModel(type);
        auto state = S::loadMimiInitialState("/nonexistent", mimiKeys());
        // Eight values more than the model takes; the shape check below shows that only 32 are
        // sent.
        std::vector<float> latent(40, 0.5f);
        latent[0] = 2;
        S::runMimiDecoder(latent, state, model, mimiKeys());
        // Keeps the array from the first step, since the second step replaces the state entry. It
        // must be the very storage passed back in, with no copy made.
        const MLMultiArray firstConv = state.tensors.at("conv0_prev");
        audio.push_back(S::runMimiDecoder(latent, state, model, mimiKeys()));
        const auto calls = model.calls();
        EXPECT_TRUE(calls[1].inputs.at("conv0_prev").sharesStorageWith(firstConv));
        EXPECT_EQ(calls[1].inputs.at("latent").shape(), (std::vector<std::int64_t>{1, 32}));
        EXPECT_EQ(state.tensors.at("attn0_offset").value(0), 2);
    }
    EXPECT_EQ(audio[0].size(), 1920u);
    // In the second step the offset is 1, so the first sample is 2 + 1 + 0 = 3. After a reset
    // state it would be 2.
    EXPECT_EQ(audio[0][0], 3);
    EXPECT_EQ(audio[0], audio[1]); // the values are exact in half precision
}

TEST(PocketTtsMimiDecoder, Failures) {
    const std::vector<float> latent(32);
    auto model = mimiModel(MLMultiArrayDataType::float32);
    auto missing = S::loadMimiInitialState("/nonexistent", mimiKeys());
    missing.tensors.erase("attn0_offset");
    // A missing state is found before the model runs, which the empty call list confirms.
    EXPECT_EQ(failureOf([&] { S::runMimiDecoder(latent, missing, model, mimiKeys()); }),
              "Mimi state missing tensor 'attn0_offset'");
    EXPECT_TRUE(model.calls().empty());
    auto state = S::loadMimiInitialState("/nonexistent", mimiKeys());
    EXPECT_EQ(failureOf([&] { S::runMimiDecoder(std::vector<float>(31), state, model, mimiKeys()); }),
              "Mimi latent has 31 values, expected 32");

    struct Case {
        ScriptedModel::Arrays outputs;
        std::string failure;
    };
    const auto frame = arrayOf({1, 1, 1920}, std::vector<float>(1920));
    // The rows also fix which error wins. The first has a badly shaped state as well, and the
    // third has no state outputs at all, yet both report the audio.
    const std::vector<Case> cases{
        {{{"var_2", arrayOf({1}, {1})}, {"var_9", arrayOf({1}, {1})}}, "Missing Mimi audio output"},
        {{{"audio", frame}, {"var_2", arrayOf({1}, {1})}}, "Missing Mimi state output: var_9 (for conv0_prev)"},
        {{{"audio", arrayOf({1, 1, 960}, std::vector<float>(960))}}, "audio holds 960 values, expected at least 1920"},
    };
    for (const auto &c : cases) {
        ScriptedModel scripted(platform::ml::MLModelDescription{},
                               [&](const ScriptedModel::Arrays &, std::size_t) { return c.outputs; });
        // A new state for each row, so that nothing an earlier decode may have stored can affect
        // this one.
        auto fresh = S::loadMimiInitialState("/nonexistent", mimiKeys());
        EXPECT_EQ(failureOf([&] { S::runMimiDecoder(latent, fresh, scripted, mimiKeys()); }), c.failure);
    }
}

} // namespace
} // namespace sonvale
