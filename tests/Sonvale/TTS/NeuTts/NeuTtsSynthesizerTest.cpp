/*
 * Checks a whole synthesis against scripted models, then the top-k sampler by itself. A synthesis
 * validates its request, builds the prompt, runs the prefill, copies the caches into the decode
 * state, samples and decodes token by token, and passes the speech codes to the codec. The rig
 * scripts the scores for each step, so the tests can predict the tokens, the positions fed and the
 * audio. Failure tests also check that nothing ran after the point of refusal. The sampler tests
 * run a second generator from the same seed to predict each draw.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include "NeuTtsRig.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsPromptError.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesisError.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "support/BlankTexts.hpp"
#include "support/InvalidUtf8Texts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

namespace sonvale {
namespace {
namespace neutts_synthesizer_test {

namespace ids = testing::neutts_ids;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::NeuTtsRig;
using testing::ScriptedModel;
using Ids = std::vector<std::int64_t>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Codes wrap at 100 because the rig's vocabulary has just the speech ids 2000 to 2099.
Ids speechThenEnd(std::int64_t count) {
    Ids tokens;
    for (std::int64_t k = 0; k < count; ++k)
        tokens.push_back(ids::speechZero + k % 100);
    tokens.push_back(ids::generationEnd);
    return tokens;
}

// Recorded inputs are kept as floats; ids this small are exact in a float, so converting back
// loses nothing.
std::vector<std::int64_t> asInts(const std::vector<float> &values) {
    return {values.begin(), values.end()};
}

// The prompt the rig's speakers give for "Go.": start, "Hi. Go.", end, generation start, codes 5, 6, 7.
std::int64_t rigPromptLength() {
    return 1 + 7 + 2 + 3;
}

TEST(NeuTtsSynthesizer, SpeaksTheGeneratedCodesThroughTheCodec) {
    const NeuTtsRig rig(speechThenEnd(60));
    const auto result = rig.run("Go.");
    // 61 tokens are sampled, the end token included, but it adds no code and is not fed back, so
    // there are 60 codes and 60 decode calls.
    EXPECT_EQ(result.decodeSteps, 61);
    EXPECT_EQ(result.codeCount, 60);
    ASSERT_EQ(result.samples.size(), 60U * 480U);
    // The codec repeats each code's value 480 times, so this is the first sample of the last code,
    // 59.
    EXPECT_EQ(result.samples[480 * 59], 59.0F);

    // The prompt fills the window from the start, zeros after it.
    const auto prefillCall = rig.prefill->calls().at(0);
    const auto window = asInts(prefillCall.at("input_ids"));
    const Ids prompt{ids::promptStart,
                     'H',
                     'i',
                     '.',
                     ' ',
                     'G',
                     'o',
                     '.',
                     ids::promptEnd,
                     ids::generationStart,
                     ids::speechZero + 5,
                     ids::speechZero + 6,
                     ids::speechZero + 7};
    ASSERT_EQ(window.size(), 768U);
    EXPECT_EQ(Ids(window.begin(), window.begin() + 13), prompt);
    EXPECT_TRUE(std::all_of(window.begin() + 13, window.end(), [](std::int64_t id) { return id == 0; }));
    EXPECT_EQ(prefillCall.at("input_len"), std::vector<float>{13.0F});

    // One decode call per speech token, each at its position after the prompt.
    ASSERT_EQ(rig.curLens.size(), 60U);
    EXPECT_EQ(rig.curLens.front(), rigPromptLength());
    // The positions run from 13 to 72, one for each of the 60 speech tokens.
    EXPECT_EQ(rig.curLens.back(), rigPromptLength() + 59);
    EXPECT_EQ(rig.fedTokens.front(), ids::speechZero);
    const auto codecCall = rig.codec->calls().at(0);
    EXPECT_EQ(codecCall.inputs.at("codes").shape(), (std::vector<std::int64_t>{1, 60}));
    EXPECT_EQ(codecCall.inputs.at("codes").dataType(), MLMultiArrayDataType::int32);

    // The state holds the prefill's caches, layer after layer.
    ASSERT_EQ(rig.seededKeys.size(), 16U);
    // Each layer has 8 values, so index 9 is layer 1, value 1: 100 + 1 = 101. Index 3 is layer 0,
    // value 3, negated for the values.
    EXPECT_EQ(rig.seededKeys[9], 101.0F);
    EXPECT_EQ(rig.seededValues[3], -3.0F);
}

TEST(NeuTtsSynthesizer, TheEndTokenWaitsFiftyTokens) {
    NeuTtsRig rig({});
    // The end token leads every step; a speech token is the runner-up.
    rig.logits = [](std::size_t sample) {
        auto scores = NeuTtsRig::peakAt(ids::generationEnd);
        // With the end token held back, this score of 90 leaves the speech token practically
        // alone. Once the end token is allowed, its lead of 10 gives the runner-up a weight of
        // about 0.00005.
        scores[static_cast<std::size_t>(ids::speechZero + sample % 7)] = 90.0F;
        return scores;
    };
    const auto result = rig.run();
    // 50 speech tokens come first and the end token is the 51st sampled, although it had the best
    // score from the start.
    EXPECT_EQ(result.decodeSteps, 51);
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(rig.fedTokens.size(), 50U);
}

TEST(NeuTtsSynthesizer, TheContextEndsGenerationAndTheCodecTakes2000Codes) {
    // A 768-id prompt leaves positions 768 to 2046: 1279 tokens.
    NeuTtsRig longPrompt(Ids{ids::speechZero + 1}, {Ids(758, 9), "Hi."});
    const auto full = longPrompt.run("Go.");
    EXPECT_EQ(full.decodeSteps, 1279);
    EXPECT_EQ(full.codeCount, 1279);
    EXPECT_EQ(longPrompt.curLens.back(), 2046);

    // A short prompt generates more than 2000 codes; only the first 2000 are decoded.
    NeuTtsRig shortPrompt(Ids{ids::speechZero + 3});
    const auto capped = shortPrompt.run("Go.");
    // `codeCount` reports the codes generated, 2047 - 13 = 2034, and not the 2000 that the codec
    // received.
    EXPECT_EQ(capped.codeCount, 2047 - rigPromptLength());
    EXPECT_EQ(shortPrompt.codec->calls().at(0).inputs.at("codes").shape(), (std::vector<std::int64_t>{1, 2000}));
    EXPECT_EQ(capped.samples.size(), 2000U * 480U);
}

TEST(NeuTtsSynthesizer, EqualSeedsGiveEqualTokens) {
    const auto tokensFor = [](std::uint64_t seed) {
        NeuTtsRig rig({});
        // Flat scores over 60 speech tokens: every choice is the generator's.
        rig.logits = [](std::size_t sample) {
            std::vector<float> scores(NeuTtsRig::vocabularySize, -10.0F);
            std::fill_n(scores.begin() + ids::speechZero, 60, 1.0F);
            // The end token wins from sample 70 on, past the 50-token wait, so each run feeds 70
            // tokens and stops.
            if (sample >= 70)
                scores[static_cast<std::size_t>(ids::generationEnd)] = 50.0F;
            return scores;
        };
        rig.run("Go.", seed);
        // The tokens fed back are the sampled ones, so comparing them compares the choices made by
        // the seed.
        return rig.fedTokens;
    };
    EXPECT_EQ(tokensFor(11), tokensFor(11));
    EXPECT_NE(tokensFor(11), tokensFor(12));
}

// The synthesis error a rig change causes, or a failure.
NeuTtsSynthesisError synthesisError(const NeuTtsRig &rig) {
    try {
        rig.run();
    } catch (const NeuTtsSynthesisError &error) {
        return error;
    }
    ADD_FAILURE() << "no synthesis error";
    return NeuTtsSynthesisError::noSpeechGenerated();
}

TEST(NeuTtsSynthesizer, MissingOrUnusableOutputsAndStates) {
    // `name` is captured by value, since the returned function outlives this call.
    const auto drop = [](const char *name) { return [name](ScriptedModel::Arrays &out) { out.erase(name); }; };
    // The keys are half precision but complete; the values lose one of their 16 entries, two
    // layers of eight. The expected error therefore concerns `kv_v` alone.
    const auto halfCaches = [](ScriptedModel::Arrays &out) {
        out.at("kv_k") = ScriptedModel::floats({16}, out.at("kv_k").toFloats(), MLMultiArrayDataType::float16);
        auto values = out.at("kv_v").toFloats();
        values.pop_back();
        out.at("kv_v") = ScriptedModel::floats({15}, values, MLMultiArrayDataType::float16);
    };
    // Builds a replacement for the decode state with the given type and size, for both layers.
    // Without `withLastBuffer`, `kv_v_1` is left out: the last buffer in order, so the others are
    // present when its absence is noticed.
    const auto stateOf = [](MLMultiArrayDataType type, std::int64_t elements, bool withLastBuffer) {
        return [=] {
            ScriptedModel::Arrays buffers;
            for (int l = 0; l < 2; ++l)
                for (const char *name : {"kv_k_", "kv_v_"})
                    if (withLastBuffer || !(l == 1 && std::string(name) == "kv_v_"))
                        buffers.emplace(name + std::to_string(l), MLMultiArray({elements}, type));
            return buffers;
        };
    };
    // Each fault is reported under the same error kind, and `name` carries the detail: the missing
    // output, or what was wrong with its type, size or state buffer. The prefill's three outputs
    // are named together whichever one is absent.
    const struct {
        const char *what;
        std::function<void(NeuTtsRig &)> change;
        std::string name;
    } cases[] = {
        {"prefill caches", [&](NeuTtsRig &rig) { rig.editPrefill = drop("kv_v"); }, "logits_last/kv_k/kv_v"},
        {"decode logits", [&](NeuTtsRig &rig) { rig.editDecode = drop("logits"); }, "logits"},
        {"codec audio", [&](NeuTtsRig &rig) { rig.editCodec = drop("audio"); }, "audio"},
        {"integer logits",
         [](NeuTtsRig &rig) {
             rig.editPrefill = [](ScriptedModel::Arrays &out) {
                 out.at("logits_last") =
                     ScriptedModel::floats({NeuTtsRig::vocabularySize}, {}, MLMultiArrayDataType::int32);
             };
         },
         "unexpected dataType 131104"},
        {"double audio",
         [](NeuTtsRig &rig) {
             rig.editCodec = [](ScriptedModel::Arrays &out) {
                 out.at("audio") = ScriptedModel::floats({1, 4}, {}, MLMultiArrayDataType::float64);
             };
         },
         "unexpected dataType 65600"},
        {"short cache", [&](NeuTtsRig &rig) { rig.editPrefill = halfCaches; },
         "kv state: kv_v holds 15 values, expected at least 16"},
        {"float state", [&](NeuTtsRig &rig) { rig.stateFactory = stateOf(MLMultiArrayDataType::float32, 8, true); },
         "kv state: state buffer kv_k_0 (Float32, 8 values) cannot hold 8 float16 values"},
        {"small state", [&](NeuTtsRig &rig) { rig.stateFactory = stateOf(MLMultiArrayDataType::float16, 7, true); },
         "kv state: state buffer kv_k_0 (Float16, 7 values) cannot hold 8 float16 values"},
        {"absent state buffer",
         [&](NeuTtsRig &rig) { rig.stateFactory = stateOf(MLMultiArrayDataType::float16, 8, false); },
         "kv state: the state has no buffer named 'kv_v_1'"},
    };
    for (const auto &c : cases) {
        // A fresh rig for each case, so that no edit hook or call count carries over.
        NeuTtsRig rig(speechThenEnd(60));
        c.change(rig);
        const auto error = synthesisError(rig);
        EXPECT_EQ(error.kind(), NeuTtsSynthesisErrorCode::missingOutput) << c.what;
        EXPECT_EQ(error.name(), c.name) << c.what;
        EXPECT_EQ(std::string(error.what()), "Model output '" + c.name + "' missing or has unexpected type") << c.what;
    }
}

TEST(NeuTtsSynthesizer, CachesAreReadByTypeAndStrides) {
    NeuTtsRig rig(speechThenEnd(60));
    rig.editPrefill = [](ScriptedModel::Arrays &out) {
        // Half-precision keys, and values every other element of a wider array.
        out.at("kv_k") = ScriptedModel::floats({16}, out.at("kv_k").toFloats(), MLMultiArrayDataType::float16);
        // Neighbouring values lie 2 elements apart and layers 16 apart. Value 1 of layer 1 is thus
        // at element 16 + 2 = 18, and code that read the buffer as contiguous would seed the wrong
        // numbers.
        out.at("kv_v") = ScriptedModel::strided({2, 8}, {16, 2}, out.at("kv_v").toFloats());
    };
    rig.run();
    ASSERT_EQ(rig.seededValues.size(), 16U);
    // Index 15 is layer 1, value 7: 107. These small whole numbers are exact in half precision, so
    // equality holds after the conversion.
    EXPECT_EQ(rig.seededKeys[15], 107.0F);
    EXPECT_EQ(rig.seededValues[9], -101.0F);
}

TEST(NeuTtsSynthesizer, RefusedRequestsRunNoModel) {
    NeuTtsRig rig(speechThenEnd(60));
    try {
        // Speaker names match by exact case; "Emily" is unknown even though "emily" has a
        // reference file.
        rig.run("Go.", 7, "Emily");
        ADD_FAILURE() << "a speaker name in another case was accepted";
    } catch (const NeuTtsPromptError &error) {
        EXPECT_EQ(error.kind(), NeuTtsPromptErrorCode::unknownSpeaker);
    }
    // The name is still a known speaker, so this reaches the file read and fails there, with a
    // platform error instead of a prompt error.
    std::filesystem::remove(rig.folder / "samples" / "paul.json");
    EXPECT_THROW(rig.run("Go.", 7, "paul"), platform::Error);
    EXPECT_TRUE(rig.prefill->calls().empty());

    // A copy of the set, so replacing the tokenizer leaves the rig's own models as they were. The
    // scripted models stay shared, which lets the last check see a prefill call made through the
    // copy.
    auto withoutEnd = *rig.models;
    withoutEnd.tokenizer = testing::neuTtsTokenizer(testing::neuTtsTokenizerJson({"<|SPEECH_GENERATION_END|>"}));
    try {
        NeuTtsSynthesizer(std::make_shared<NeuTtsModels>(withoutEnd), rig.layout)
            .synthesize("Go.", "emily", "neutral", 1.0F, 50, 7);
        ADD_FAILURE() << "no end token";
    } catch (const NeuTtsPromptError &error) {
        // The end token is looked up before the prefill; finding it absent later would waste the
        // run and leave generation without a way to stop.
        EXPECT_EQ(error.payload(), "<|SPEECH_GENERATION_END|>");
    }
    EXPECT_TRUE(rig.prefill->calls().empty());
}

TEST(NeuTtsSynthesizer, BlankOrInvalidTextIsRefusedBeforeAnyModel) {
    NeuTtsRig rig(speechThenEnd(60));
    for (const auto &blank : testing::blankTexts) {
        SCOPED_TRACE(blank.name);
        try {
            rig.run(std::string(blank.text));
            ADD_FAILURE() << "blank text was spoken";
        } catch (const NeuTtsPromptError &error) {
            EXPECT_EQ(error.kind(), NeuTtsPromptErrorCode::emptyText);
            EXPECT_STREQ(error.what(), "NeuTTS received empty text");
        }
    }
    for (const auto &invalid : testing::invalidUtf8Texts) {
        SCOPED_TRACE(invalid.name);
        try {
            rig.run(std::string(invalid.text));
            ADD_FAILURE() << "invalid text was spoken";
        } catch (const NeuTtsSynthesisError &error) {
            EXPECT_EQ(error.kind(), NeuTtsSynthesisErrorCode::invalidSetting);
            // The error names the setting at fault, and its message also gives the location of the
            // invalid bytes.
            EXPECT_EQ(error.name(), "text");
            EXPECT_EQ(std::string(error.what()),
                      "NeuTTS text must be valid UTF-8, got " + std::string(invalid.location));
        }
    }
    EXPECT_TRUE(rig.prefill->calls().empty());
    // Whitespace around real text is accepted. The 60 codes also rely on the refusals having run
    // nothing, because decode calls count on and would have shifted the scripted samples.
    EXPECT_EQ(rig.run(" \tGo.\n").codeCount, 60);
}

// Each setting either gives finite audio or is refused, naming itself, before any model runs.
TEST(NeuTtsSynthesizer, EverySettingGivesFiniteAudioOrARefusalNamingIt) {
    constexpr auto kHugeK = std::numeric_limits<std::int64_t>::max();
    // `refused` is the setting the error must name, or null when audio is expected. Temperature
    // may be negative or zero and up to 2.0 inclusive, and is checked even when `topK` is 1;
    // `topK` starts at 1 and has no upper limit, a huge value simply covering the whole
    // vocabulary.
    const struct {
        float temperature;
        std::int64_t topK;
        const char *refused;
    } cases[] = {
        {-1.0F, 50, nullptr},       {0.0F, 50, nullptr}, {kNaN, 50, "temperature"}, {kInf, 1, "temperature"},
        {-kInf, 50, "temperature"}, {2.0F, 50, nullptr}, {2.5F, 50, "temperature"}, {1e30F, 1, "temperature"},
        {1.0F, -1, "topK"},         {1.0F, 0, "topK"},   {1.0F, 1, nullptr},        {1.0F, kHugeK, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.temperature) + ", topK " + std::to_string(c.topK));
        const NeuTtsRig rig(speechThenEnd(60));
        try {
            const auto result = rig.synthesizer().synthesize("Go.", "emily", "neutral", c.temperature, c.topK, 7);
            // Reaching this line means the request was accepted, which is right just for the cases
            // without a named setting.
            EXPECT_EQ(c.refused, nullptr);
            EXPECT_EQ(result.codeCount, 60);
            EXPECT_TRUE(
                std::all_of(result.samples.begin(), result.samples.end(), [](float x) { return std::isfinite(x); }));
        } catch (const NeuTtsSynthesisError &error) {
            ASSERT_NE(c.refused, nullptr) << error.what();
            EXPECT_EQ(error.kind(), NeuTtsSynthesisErrorCode::invalidSetting);
            EXPECT_EQ(error.name(), c.refused);
            // `rfind` with position 0 tests for a prefix: the match has to start at the first
            // character.
            EXPECT_EQ(std::string(error.what()).rfind(std::string("NeuTTS ") + c.refused + " must be ", 0), 0U)
                << error.what();
            if (std::string(c.refused) == "temperature") {
                EXPECT_THAT(error.what(), ::testing::HasSubstr("must be a finite number no higher than 2.0, got "));
            }
            EXPECT_TRUE(rig.prefill->calls().empty());
        }
    }
}

TEST(NeuTtsSynthesizer, NonFiniteCodecAudioIsAnError) {
    NeuTtsRig rig(speechThenEnd(60));
    // One bad sample is enough to refuse the audio. The message gives its index, the total of 60 *
    // 480 = 28800 and the settings used by `run()`.
    rig.editCodec = [](ScriptedModel::Arrays &out) { out.at("audio").data<float>()[3] = kInf; };
    const auto error = synthesisError(rig);
    EXPECT_EQ(error.kind(), NeuTtsSynthesisErrorCode::nonFiniteAudio);
    EXPECT_STREQ(error.what(),
                 "The NeuTTS codec produced non-finite audio (temperature 1.0, topK 50): sample 3 of 28800 is inf");
}

TEST(NeuTtsSynthesizer, OnlyNonSpeechTokensSpeakNothing) {
    // Text tokens for 50 steps, then the end token.
    NeuTtsRig rig(Ids{'a'});
    rig.logits = [](std::size_t sample) { return NeuTtsRig::peakAt(sample < 50 ? 'a' : ids::generationEnd); };
    EXPECT_EQ(synthesisError(rig).kind(), NeuTtsSynthesisErrorCode::noSpeechGenerated);
    // With no codes left after filtering, the codec is not called at all.
    EXPECT_TRUE(rig.codec->calls().empty());
}

// ---- Top-k sampling

std::int64_t sampled(std::vector<float> logits, std::int64_t k, float temperature,
                     std::optional<std::int64_t> excluding, SplitMix64 &rng) {
    return NeuTtsSynthesizer::sampleTopK(logits, k, temperature, excluding, rng);
}

// The third logit is outside the best two, so it has no share. exp(0) = 1 and exp(log 3) = 3 give
// shares of 0.25 and 0.75.
TEST(NeuTtsSampleTopK, DrawsInProportionToTheCandidates) {
    // Weights 1 and 3: the draw u picks token 0 when u <= 0.25.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        // `mirror` starts from the same seed and yields the number the sampler is about to draw.
        SplitMix64 rng(seed), mirror(seed);
        const float u = static_cast<float>(mirror.nextDouble());
        // Written as a subtraction like the sampler's rule, so that rounding at the boundary falls
        // the same way.
        EXPECT_EQ(sampled({0.0F, std::log(3.0F), -5.0F}, 2, 1.0F, std::nullopt, rng), u - 0.25F <= 0.0F ? 0 : 1);
        EXPECT_EQ(rng.state, mirror.state) << "one draw per call";
    }
}

// Infinite negative and NaN logits do not take a slot, because a logit enters only if it is
// strictly larger than the slot it replaces, which starts at negative infinity. Zero and negative
// temperatures pick the largest logit, even by a margin of 0.001. Two positive infinities make the
// weights NaN, since infinity minus infinity is undefined, and slot 0 is returned.
TEST(NeuTtsSampleTopK, EdgeCases) {
    const struct {
        const char *what;
        std::vector<float> logits;
        std::int64_t k;
        float temperature;
        std::optional<std::int64_t> excluding;
        std::int64_t token;
        bool draws;
    } cases[] = {
        {"k = 1 takes the largest, earliest on ties", {1, 5, 5, 2}, 1, 1.0F, std::nullopt, 1, true},
        {"k below 1 counts as 1", {1, 5, 3}, 0, 1.0F, std::nullopt, 1, true},
        {"negative k", {1, 5, 3}, -4, 1.0F, std::nullopt, 1, true},
        {"k above the logits", {-kInf, 2, -kInf}, 1000, 1.0F, std::nullopt, 1, true},
        {"zero temperature", {1, 1.001F, 0.999F}, 3, 0.0F, std::nullopt, 1, true},
        {"negative temperature", {3, 1, 2}, 3, -2.0F, std::nullopt, 0, true},
        {"NaN never enters", {kNaN, 1, kNaN}, 3, 1.0F, std::nullopt, 1, true},
        {"excluded id is skipped", {9, 1, 2}, 1, 1.0F, 0, 2, true},
        {"NaN weights return slot 0 without a draw", {kInf, 1, kInf}, 3, 1.0F, std::nullopt, 0, false},
    };
    for (const auto &c : cases) {
        SplitMix64 rng(5);
        EXPECT_EQ(sampled(c.logits, c.k, c.temperature, c.excluding, rng), c.token) << c.what;
        // A draw moves the generator's state away from the seed 5. Equal seeds stay in step only
        // if each call consumes the expected number of draws, so even k = 1 uses one.
        EXPECT_EQ(rng.state != 5, c.draws) << c.what;
    }
}

// The slot table as the sampling rule states it: a new, strictly larger logit replaces the smallest
// slot, the lowest-numbered one among equal values, found by scanning from slot 0.
std::int64_t sampledBySlotScan(const std::vector<float> &logits, std::int64_t k, float temperature, SplitMix64 &rng) {
    // Needs k of at least 1 and at least one logit; otherwise there would be no slot 0 to compare
    // with.
    const auto slots = static_cast<std::size_t>(std::min<std::int64_t>(k, std::ssize(logits)));
    std::vector<float> values(slots, -kInf);
    // -1 marks a slot that is still empty; such a slot gets weight 0 below.
    std::vector<std::int64_t> tokens(slots, -1);
    std::size_t smallest = 0;
    for (std::size_t j = 0; j < logits.size(); ++j) {
        // The negated comparison also skips NaN, for which every comparison is false.
        if (!(values[smallest] < logits[j]))
            continue;
        values[smallest] = logits[j];
        tokens[smallest] = static_cast<std::int64_t>(j);
        // Restarting at slot 0 with a strict comparison makes the lowest-numbered slot win among
        // equal values.
        smallest = 0;
        for (std::size_t s = 1; s < slots; ++s)
            if (values[s] < values[smallest])
                smallest = s;
    }
    // Subtracting the maximum makes the largest exponent 0, so the weights stay at or below 1 and
    // cannot overflow.
    const float maximum = *std::max_element(values.begin(), values.end());
    std::vector<float> weights(slots);
    float sum = 0;
    for (std::size_t s = 0; s < slots; ++s)
        sum += weights[s] = tokens[s] >= 0 ? std::exp((1.0F / temperature) * (values[s] - maximum)) : 0.0F;
    // The draw is used up slot by slot and the slot that brings it to zero or below wins. With
    // shares 0.731 and 0.269, u = 0.5 stops at slot 0, while u = 0.9 leaves 0.169 and stops at
    // slot 1.
    float u = static_cast<float>(rng.nextDouble());
    for (std::size_t s = 0; s < slots; ++s)
        if ((u -= weights[s] / sum) <= 0.0F)
            return tokens[s];
    // Rounding can leave a trace of u above zero after the last slot, which then takes the token.
    return tokens[slots - 1];
}

TEST(NeuTtsSampleTopK, TiesKeepTheSlotOrderOfTheScan) {
    // Slots after [1, 1, 2] with k = 2: token 0 enters slot 0, token 1 slot 1, and 2 replaces slot 0
    // (the lowest of the two equal smallest), so token 0 is gone.
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        SplitMix64 rng(seed), mirror(seed);
        const float u = static_cast<float>(mirror.nextDouble());
        // The share of slot 0, which holds token 2 with logit 2: weights 1 and e^-1 give about
        // 0.731. Had the slots been sorted or filled otherwise, the same draw would choose another
        // token.
        const float first = 1.0F / (1.0F + std::exp(-1.0F));
        EXPECT_EQ(sampled({1, 1, 2}, 2, 1.0F, std::nullopt, rng), u - first <= 0.0F ? 2 : 1) << seed;
    }
    // Many ties, every k: the same tokens as the rule's own scan.
    std::mt19937 engine(3);
    // Seven levels over 200 logits guarantee many equal values. The exact numbers may differ
    // between standard libraries, which does no harm because both samplers see the same vector.
    std::uniform_int_distribution<int> level(0, 6);
    // Covers a single slot, one fewer than the logits, exactly as many, and more than there are.
    for (const std::int64_t k : {1, 2, 3, 7, 50, 199, 200, 1000}) {
        for (std::uint64_t seed = 0; seed < 25; ++seed) {
            std::vector<float> logits(200);
            for (float &logit : logits)
                logit = static_cast<float>(level(engine));
            SplitMix64 rng(seed), mirror(seed);
            EXPECT_EQ(sampled(logits, k, 0.7F, std::nullopt, rng), sampledBySlotScan(logits, k, 0.7F, mirror))
                << "k " << k << ", seed " << seed;
        }
    }
}

// Id 0 is excluded. The first list then has just negative infinity left, the second is empty, and
// the third loses its sole logit, so each ends in an error instead of an invalid token.
TEST(NeuTtsSampleTopK, NoEligibleLogitIsNoSpeech) {
    for (const auto &logits : {std::vector<float>{kNaN, -kInf}, std::vector<float>{}, std::vector<float>{4}}) {
        SplitMix64 rng(1);
        try {
            sampled(logits, 2, 1.0F, 0, rng);
            ADD_FAILURE() << "a token was chosen from " << logits.size() << " logits";
        } catch (const NeuTtsSynthesisError &error) {
            EXPECT_EQ(error.kind(), NeuTtsSynthesisErrorCode::noSpeechGenerated);
        }
    }
}

} // namespace neutts_synthesizer_test
} // namespace
} // namespace sonvale
