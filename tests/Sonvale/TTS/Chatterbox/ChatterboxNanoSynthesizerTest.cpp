/*
 * Runs the synthesizer on scripted models, from the text to the audio samples. Each rig fixes
 * which token every sample yields, and the tests then read what the prefill, decode, flow and
 * vocoder models were given, or the error that ended the run. The data goes through in that order:
 * prefill rows, caches copied into the decode state, one fed row per decode call, then the spoken
 * tokens to the flow model and its mel frames to the vocoder. The recordings belong to the rig, so
 * a test that counts calls needs a rig of its own.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "ChatterboxNanoRig.hpp"
#include "SettingsOutcome.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale {
namespace {
namespace chatterbox_nano_synthesizer_test {

namespace K = ChatterboxNanoConstants;
using platform::ml::MLMultiArrayDataType;
using testing::ChatterboxNanoRig;
using testing::errorOf;
constexpr std::int64_t kStart = K::startSpeechToken, kStop = K::stopSpeechToken, kSilence = K::silenceToken;

TEST(ChatterboxNanoSynthesizerTest, PrefillRowsAreConditioningTextAndStartRowWithoutPositions) {
    // Sample 0 is token 5 and sample 1 the stop token, the shortest script that still speaks.
    ChatterboxNanoRig rig({5, kStop});
    rig.run("Hi");
    const auto calls = rig.prefill->calls();
    const auto &in = calls.at(0);
    const auto ids = rig.encode("Hi");
    ASSERT_EQ(ids, (std::vector<std::int64_t>{72, 105, 46}));
    // 34 conditioning rows, three ids (the full stop is added to "Hi") and one start row make 38,
    // so the last row in use is 37.
    const std::int64_t prefix = 34 + 3 + 1;
    EXPECT_EQ(in.inputs.at("input_len").value(0), static_cast<double>(prefix));
    const auto &rows = in.at("inputs_embeds");
    // The rows lie one after another with 768 columns each, so row 34 starts at value 26112.
    const auto at = [&](std::int64_t r, std::int64_t c) { return rows[static_cast<std::size_t>(r * 768 + c)]; };
    // The first and last columns stand for the full width. Rows 38 and 511 are the two ends of the
    // padding, which must stay zero.
    for (const std::int64_t c : {0, 767}) {
        EXPECT_EQ(at(0, c), 0.5F);
        EXPECT_EQ(at(33, c), 0.5F);
        EXPECT_EQ(at(34, c), 72.0F);
        EXPECT_EQ(at(36, c), 46.0F);
        EXPECT_EQ(at(prefix - 1, c), static_cast<float>(kStart));
        EXPECT_EQ(at(prefix, c), 0.0F);
        EXPECT_EQ(at(511, c), 0.0F);
    }
}

// Each sampling setting either gives finite audio (or one of the engine's synthesis errors) or is
// refused, naming itself, before any model runs.
TEST(ChatterboxNanoSynthesizerTest, EverySettingGivesFiniteAudioOrARefusalNamingIt) {
    constexpr float kNaN = NAN, kInf = INFINITY;
    constexpr auto kHugeK = std::numeric_limits<std::int64_t>::max();
    struct Case {
        float temperature;
        std::int64_t topK;
        float topP, repetitionPenalty;
        // Null means the setting is accepted; otherwise this is the expected message.
        const char *refused;
    };
    const Case cases[] = {
        {0.8F, 50, 0.95F, 1.2F, nullptr},
        {kNaN, 50, 0.95F, 1.2F, "temperature must be a number, got nan"},
        {-1, 50, 0.95F, 1.2F, nullptr},
        {0, 50, 0.95F, 1.2F, nullptr},
        {2, 50, 0.95F, 1.2F, nullptr},
        {-kInf, 50, 0.95F, 1.2F, "temperature must be a finite number no higher than 2.0, got -inf"},
        {2.5F, 50, 0.95F, 1.2F, "temperature must be a finite number no higher than 2.0, got 2.5"},
        {kInf, 50, 0.95F, 1.2F, "temperature must be a finite number no higher than 2.0, got inf"},
        {1e30F, 50, 0.95F, 1.2F, "temperature must be a finite number no higher than 2.0, got 1e+30"},
        {0.8F, -1, 0.95F, 1.2F, nullptr},
        {0.8F, 0, 0.95F, 1.2F, nullptr},
        {0.8F, kHugeK, 0.95F, 1.2F, nullptr},
        {0.8F, 50, kNaN, 1.2F, "topP must be a number, got nan"},
        {0.8F, 50, -1, 1.2F, nullptr},
        {0.8F, 50, 1e30F, 1.2F, nullptr},
        {0.8F, 50, kInf, 1.2F, "topP must be finite, got inf"},
        {0.8F, 50, 0.95F, kNaN, "repetitionPenalty must be a number, got nan"},
        {0.8F, 50, 0.95F, 0, "repetitionPenalty must be a number above 0 and no higher than 10.0, got 0.0"},
        {0.8F, 50, 0.95F, -kInf, "repetitionPenalty must be a number above 0 and no higher than 10.0, got -inf"},
        {0.8F, 50, 0.95F, 1e30F, "repetitionPenalty must be a number above 0 and no higher than 10.0, got 1e+30"},
        {0.8F, 50, 0.95F, 10, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.temperature << " " << c.topK << " " << c.topP << " " << c.repetitionPenalty);
        // A fresh rig per case keeps the prefill record free of calls from earlier cases, which
        // the refusal check depends on.
        const ChatterboxNanoRig rig({5, 7, kStop});
        testing::expectRefusedOrFinite(
            [&] {
                return rig.synthesizer()
                    .synthesize("Hi.", c.temperature, c.topK, c.topP, c.repetitionPenalty, 3)
                    .samples;
            },
            c.refused, *rig.prefill);
    }
}

TEST(ChatterboxNanoSynthesizerTest, PrefixLimitIs512Rows) {
    const ChatterboxNanoRig rig({5, kStop});
    // 34 conditioning rows and the start row leave 512 - 35 = 477 rows for text. One id more must
    // be refused with both numbers in the message.
    EXPECT_NO_THROW(rig.run(rig.textOf(512 - 34 - 1)));
    EXPECT_EQ(errorOf([&] { rig.run(rig.textOf(512 - 34)); }),
              std::string(ChatterboxError::textTooLong(478, 477).what()));
    // The one recorded call is from the text that fitted, so the longer one was refused before the
    // prefill ran.
    EXPECT_EQ(rig.prefill->calls().size(), 1U);
}

TEST(ChatterboxNanoSynthesizerTest, StartTokenIsFedButNotSpokenAndThreeSilenceTokensClose) {
    ChatterboxNanoRig rig({5, kStart, 7, kStop});
    const auto result = rig.run("Hi");
    const std::int64_t prefix = 38;
    // Speech row r holds r in every column, so the fed values read as token ids. The start token
    // is among them, the stop token is not.
    EXPECT_EQ(rig.fedRows, (std::vector<float>{5, kStart, 7}));
    EXPECT_EQ(rig.curLens, (std::vector<std::int64_t>{prefix, prefix + 1, prefix + 2}));
    // The three prompt tokens come first, then 5 and 7 without the start token between them, then
    // the closing silence.
    EXPECT_EQ(rig.flowTokens(), (std::vector<std::int64_t>{100, 101, 102, 5, 7, kSilence, kSilence, kSilence}));
    // The stop sample counts as a step although it is never fed: three decode calls, four steps.
    EXPECT_EQ(result.decodeSteps, 4);
    // Two spoken tokens plus three silence tokens; the prompt is not counted.
    EXPECT_EQ(result.speechTokenCount, 5);
    // Five tokens are ten mel frames: 4800 samples, silent for 480, then fading in.
    ASSERT_EQ(result.samples.size(), 4800U);
    // 4800 samples over ten frames is 480 a frame, so the silent part is exactly one frame long.
    for (std::size_t k = 0; k < 480; ++k)
        ASSERT_EQ(result.samples[k], 0.0F) << k;
    EXPECT_NE(result.samples[700], 0.0F);
    // The vocoder hears the speech frames only: the prompt's six frames are skipped.
    const auto &mel = rig.vocoder->calls().at(0).inputs.at("mel").toFloats();
    // Each mel value is its frame index, so a prompt of three tokens, two frames each, puts the
    // first speech frame at 6. Ten frames end at 15, and the rest of the 40-frame bucket is zero.
    EXPECT_EQ(mel[0], 6.0F);
    EXPECT_EQ(mel[9], 15.0F);
    EXPECT_EQ(mel[10], 0.0F);
}

TEST(ChatterboxNanoSynthesizerTest, PrefillCachesSeedTheDecodeStateLayerByLayer) {
    ChatterboxNanoRig rig({5, kStop});
    rig.run("Hi");
    // Layer l value i is 100 l + i, so a swapped layer or a shifted offset would show up in the
    // numbers.
    EXPECT_EQ(rig.seededKeys, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103, 104, 105, 106, 107}));
    // Index 9 is layer 1, value 1, and the values are the negated keys: -(100 + 1).
    EXPECT_EQ(rig.seededValues.at(9), -101.0F);
}

TEST(ChatterboxNanoSynthesizerTest, BudgetFailsAtTheFirstSpeechTokenOverIt) {
    // Standard buckets, 150 prompt tokens: 347 speech tokens fit; start tokens do not count.
    constexpr ChatterboxCacheLayout standard{2, 8, {500, 1000}};
    // Puts a start token at the front and after each speech token, so a count of 2n yields n
    // speech tokens. This sets the number of samples well apart from the number of tokens charged
    // to the budget.
    const auto speaking = [](std::int64_t count) {
        std::vector<std::int64_t> tokens{kStart};
        for (std::int64_t k = 0; k < count; ++k)
            tokens.push_back(k % 2 == 0 ? k % 6000 : kStart);
        tokens.push_back(kStop);
        return tokens;
    };
    // The bucket of 500 tokens less 150 for the prompt and 3 for the closing silence leaves 347.
    const ChatterboxNanoRig fits(speaking(2 * 347), 150, standard);
    // 347 spoken tokens and three of silence.
    EXPECT_EQ(fits.run("Hi").speechTokenCount, 350);
    const ChatterboxNanoRig over(speaking(2 * 348), 150, standard);
    EXPECT_EQ(errorOf([&] { over.run("Hi"); }), std::string(ChatterboxError::generationTooLong(348, 347).what()));
    // Speech token n is sample 2n - 1, so the 348th is sample 695. Sample 0 comes from the
    // prefill, which leaves 695 decode calls, and the flow model must not run after the failure.
    EXPECT_EQ(over.decode->calls().size(), 2U * 347 + 1);
    EXPECT_EQ(over.flow->calls().size(), 0U);
    // 497 prompt tokens leave no budget.
    const ChatterboxNanoRig full({5}, 497, standard);
    EXPECT_EQ(errorOf([&] { full.run("Hi"); }), std::string(ChatterboxError::generationTooLong(1, 0).what()));
}

TEST(ChatterboxNanoSynthesizerTest, StepLimitEndsTheLoopWithoutError) {
    // The last entry repeats, so after token 5 the model gives start tokens without end. They cost
    // no budget and there is no stop token, which leaves the step limit as the only way out.
    ChatterboxNanoRig rig({5, kStart});
    const auto result = rig.run("Hi");
    EXPECT_EQ(result.decodeSteps, 1000);
    EXPECT_EQ(rig.decode->calls().size(), 1000U);
    // The length starts at 38 and grows by one a call, so call 1000 sees 38 + 999 = 1037.
    EXPECT_EQ(rig.curLens.back(), 38 + 999);
    // One spoken token and three of silence.
    EXPECT_EQ(result.speechTokenCount, 4);
}

TEST(ChatterboxNanoSynthesizerTest, FailuresNameWhatWentWrong) {
    struct Case {
        const char *name;
        std::function<void(ChatterboxNanoRig &)> setUp;
        std::string error;
    };
    // Builds a hook that removes one named output after the model has made it, as if the model
    // lacked it.
    const auto drop = [](const char *output) {
        return [output](testing::ScriptedModel::Arrays &out) { out.erase(output); };
    };
    const std::vector<Case> cases{
        {"stop first", [](ChatterboxNanoRig &) {}, "Chatterbox synthesis failed: no speech tokens generated"},
        {"prefill logits", [&](ChatterboxNanoRig &rig) { rig.editPrefill = drop("logits"); },
         "Chatterbox synthesis failed: prefill outputs missing"},
        {"prefill kv_v", [&](ChatterboxNanoRig &rig) { rig.editPrefill = drop("kv_v"); },
         "Chatterbox synthesis failed: prefill outputs missing"},
        {"decode logits", [&](ChatterboxNanoRig &rig) { rig.editDecode = drop("logits"); },
         "Chatterbox synthesis failed: decode outputs missing"},
        {"flow mel", [&](ChatterboxNanoRig &rig) { rig.editFlow = drop("mel"); },
         "Chatterbox synthesis failed: flow output missing"},
        {"short cache",
         [](ChatterboxNanoRig &rig) {
             rig.editPrefill = [](testing::ScriptedModel::Arrays &out) {
                 // Two layers of 8 values need 16, so 15 is the nearest size that must fail.
                 out.insert_or_assign("kv_k", testing::arrayOf({15}, std::vector<float>(15)));
             };
         },
         "Chatterbox synthesis failed: kv_k holds 15 values, expected at least 16"},
        {"short mel",
         [](ChatterboxNanoRig &rig) {
             rig.editFlow = [](testing::ScriptedModel::Arrays &out) {
                 // The small layout has 40 mel frames of 80 values, 3200 in all; one frame less
                 // gives 3120.
                 out.insert_or_assign("mel", testing::arrayOf({1, 80, 39}, std::vector<float>(80 * 39)));
             };
         },
         "Chatterbox synthesis failed: flow output mel holds 3120 values, expected 3200"},
        {"token without a row",
         [](ChatterboxNanoRig &rig) {
             // Scores beyond the embedding table let the sampler pick an id that cannot be fed
             // back. The lead of 100 over zeros makes 6800 certain in practice.
             rig.logits = [](std::size_t) {
                 std::vector<float> scores(7000);
                 scores[6800] = 100;
                 return scores;
             };
         },
         "Chatterbox synthesis failed: sampled token 6800 has no speech embedding row"},
    };
    for (const auto &c : cases) {
        ChatterboxNanoRig rig({5, kStop});
        // This case needs other scores rather than a broken output, so its setUp is empty and the
        // hook is set here. The name is compared as text and must match the table entry.
        if (std::string(c.name) == "stop first")
            rig.logits = [](std::size_t) { return ChatterboxNanoRig::peakAt(kStop); };
        c.setUp(rig);
        EXPECT_EQ(errorOf([&] { rig.run("Hi"); }), c.error) << c.name;
        if (std::string(c.name) == "stop first") {
            // With nothing to speak, the run has to end before the flow model and the vocoder.
            EXPECT_EQ(rig.flow->calls().size() + rig.vocoder->calls().size(), 0U);
        }
    }
}

TEST(ChatterboxNanoSynthesizerTest, StateBufferThatCannotHoldALayerIsRefused) {
    ChatterboxNanoRig rig({5, kStop});
    // The rig's set is const, so the test changes a copy. Only the decode model is replaced; the
    // other models stay those of the rig.
    auto set = std::make_shared<ChatterboxNanoModels>(*rig.models);
    std::vector<testing::ScriptedModel::Feature> states;
    // All four buffers have the right size of 8, and only the last has the wrong type. The check
    // must therefore cover both layers, and values as well as keys, to find it.
    for (const char *name : {"kv_k_0", "kv_v_0", "kv_k_1", "kv_v_1"})
        states.push_back(
            {name, {8}, std::string(name) == "kv_v_1" ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::float16});
    // Were this model called, its empty result would end in "decode outputs missing". The expected
    // message thus also shows that the buffers are checked before the first decode call.
    set->decode = std::make_shared<testing::ScriptedModel>(
        testing::ScriptedModel::describe({}, {}, states),
        [](const testing::ScriptedModel::Arrays &, std::size_t, platform::ml::MLState *) {
            return testing::ScriptedModel::Arrays{};
        });
    const ChatterboxNanoSynthesizer synthesizer(set, ChatterboxNanoRig::smallLayout);
    EXPECT_EQ(errorOf([&] { synthesizer.synthesize("Hi", 0.8F, 1000, 0.95F, 1.2F, 1); }),
              "Chatterbox synthesis failed: state buffer kv_v_1 (Float32, 8 values) cannot hold 8 float16 values");
}

TEST(ChatterboxNanoSynthesizerTest, SameSeedSameSamplesOtherSeedOtherSamples) {
    // Flat scores: every token is a draw of the generator.
    const auto flat = [](std::size_t sample) {
        // Samples 0 to 3 cannot be the stop token and sample 4 is sure to be, so each run speaks
        // four drawn tokens. The start token is shut out because it would be left out of the flow
        // input.
        std::vector<float> scores(K::outputVocabSize, 0.0F);
        scores[kStop] = sample < 4 ? -1000.0F : 1000.0F;
        scores[kStart] = -1000.0F;
        return scores;
    };
    const auto speak = [&](std::uint64_t seed) {
        // The token list can be empty because the logits hook takes its place.
        ChatterboxNanoRig rig({});
        rig.logits = flat;
        auto result = rig.run("Hi", seed);
        return std::pair{rig.flowTokens(), result.samples};
    };
    const auto first = speak(11), again = speak(11), other = speak(12);
    EXPECT_EQ(first.first, again.first);
    EXPECT_EQ(first.second, again.second);
    // The tokens depend on the sampler's draws, while the scripted audio is taken from the
    // vocoder's noise, so the two checks cover both uses of the seed.
    EXPECT_NE(first.first, other.first);
    EXPECT_NE(first.second, other.second);
}

} // namespace chatterbox_nano_synthesizer_test
} // namespace
} // namespace sonvale
