/*
 * Tests speech generation from the sampler up to whole syntheses. The sampler tests call sample
 * directly and read the final distribution back from the logits it was given. The synthesis tests
 * run text through prefill, repeated decode calls, flow and vocoder on a ChatterboxRig, whose
 * scripted logits fix which token each step picks. They then inspect what each model was fed, so a
 * wrong position, row or cache shows up as a wrong number.
 */
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "ChatterboxRig.hpp"
#include "SettingsOutcome.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sonvale {
namespace {

using testing::ChatterboxRig;
using testing::errorOf;
using Synth = ChatterboxSynthesizer;
// The logits of one batch row. The conditional row comes first and the unconditional row starts at
// this offset, 2 * 8194 = 16388 values in all.
constexpr std::int64_t kVocab = 8194;

// Reads the first flow call and cuts off the padding after token_len. The voice's prompt tokens
// lead the result, so with the rig's default voice the generated speech starts at index 3. It
// throws if the flow never ran.
std::vector<float> flowTokens(const ChatterboxRig &rig) {
    const auto calls = rig.flow->calls();
    const auto &in = calls.at(0);
    const auto count = static_cast<std::size_t>(in.at("token_len")[0]);
    return {in.at("tokens").begin(), in.at("tokens").begin() + static_cast<std::ptrdiff_t>(count)};
}

// ---- Sampler

std::vector<float> softmaxOf(std::vector<float> logits) {
    // Subtracting the largest value keeps every exponent at or below 0, so exp cannot overflow. A
    // logit of -1000 underflows to exactly 0, which is how the cases below write a token that was
    // filtered out.
    float largest = logits[0], sum = 0;
    for (float v : logits)
        largest = std::max(largest, v);
    for (float &v : logits)
        sum += (v = std::exp(v - largest));
    for (float &v : logits)
        v /= sum;
    return logits;
}

TEST(ChatterboxSamplerTest, PenaltyTemperatureAndFiltersShapeTheDistribution) {
    struct Case {
        const char *name;
        std::vector<float> logits;
        std::vector<std::int64_t> generated;
        float temperature, penalty, minP, topP;
        std::vector<float> expected;
    };
    // For the top-p case the probabilities are about 0.644, 0.237, 0.087 and 0.032. The running
    // sums are 0.644, 0.881 and 0.968, so the third token, which carries the sum past 0.9, is
    // still kept. In the min-p case token 3 has exp(-0.5) = 0.61 of the largest probability and
    // stays, while token 2 has exp(-2) = 0.14 and goes.
    const Case cases[] = {
        // Positive logits divided, negative multiplied, zero stays; the repeated id counts once.
        {"penalty", {2, -1, 0, 0.5F}, {0, 1, 2, 0}, 1, 2, 0, 1, softmaxOf({1, -2, 0, 0.5F})},
        {"neutral settings", {2, -1, 0, 0.5F}, {0, 1, 2}, 1, 1, 0, 1, softmaxOf({2, -1, 0, 0.5F})},
        {"temperature", {2, -1, 0, 0.5F}, {}, 0.5F, 1, 0, 1, softmaxOf({4, -2, 0, 1})},
        // min-p 0.3 of the largest keeps 0 and 3 and renormalises them.
        {"min-p", {2, -1, 0, 1.5F}, {}, 1, 1, 0.3F, 1, softmaxOf({2, -1000, -1000, 1.5F})},
        // Top-p 0: the most probable alone, the lower index among equals.
        {"top-p zero", {1, 3, 3, 0}, {}, 1, 1, 0, 0, {0, 1, 0, 0}},
        {"top-p", {3, 2, 1, 0}, {}, 1, 1, 0, 0.9F, softmaxOf({3, 2, 1, -1000})},
    };
    for (const auto &c : cases) {
        auto logits = c.logits;
        SplitMix64 rng(1);
        // The logits are overwritten with the filtered, renormalised probabilities, which is what
        // the loop below compares.
        Synth::sample(logits, c.generated, c.temperature, c.penalty, c.minP, c.topP, rng);
        for (std::size_t i = 0; i < logits.size(); ++i)
            EXPECT_NEAR(logits[i], c.expected[i], 1e-6F) << c.name << " index " << i;
        // Each call takes exactly one step of the generator, even when only one candidate is left.
        // Skipping the draw in that case would shift all later samples for a seed.
        EXPECT_EQ(rng.state, SplitMix64(1).state + SplitMix64::increment) << c.name;
    }
}

TEST(ChatterboxSamplerTest, TopPOfOneIsSkippedSoATinyTailSurvives) {
    // The head's probability rounds to 1: a walk would stop there even below 1.
    for (const float topP : {1.0F, 0.99999994F}) {
        // The tail's probability is about exp(-30), or 9e-14, too small to change a float sum that
        // has reached 1.
        std::vector<float> logits{0, -30};
        SplitMix64 rng(3);
        Synth::sample(logits, {}, 1, 1, 0, topP, rng);
        EXPECT_EQ(logits[1] > 0, topP == 1.0F) << topP;
    }
}

TEST(ChatterboxSamplerTest, DrawWalksTheProbabilitiesWithOneUnitFloat) {
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        std::vector<float> logits{0, -1000, 0};
        SplitMix64 rng(seed);
        // A second generator with the same seed shows the draw that sample will make. Ids 0 and 2
        // hold one half each and id 1 holds nothing, so a draw up to 0.5 gives 0 and a larger one
        // gives 2.
        const float u = SplitMix64(seed).nextUnitFloat();
        EXPECT_EQ(Synth::sample(logits, {}, 1, 1, 0, 1, rng), u <= 0.5F ? 0 : 2) << seed;
    }
}

// ---- Synthesis on scripted models

TEST(ChatterboxSynthesizerTest, SpeaksUntilARepeatedTokenForcesTheEnd) {
    // The last entry repeats, so the script would give 12 forever; the end has to come from the
    // repetition rule. 6563 is fed back to the decoder like any other token but is left out of the
    // speech tokens handed to the flow.
    ChatterboxRig rig({10, 6563, 11, 12, 12});
    const auto result = rig.run("hello");
    const auto ids = rig.encode("hello");
    // 34 conditioning rows, the text ids with one marker on each side, then two rows that start
    // the speech.
    const std::int64_t prefix = 34 + static_cast<std::int64_t>(ids.size()) + 2 + 2;

    EXPECT_EQ(result.speechTokenCount, 4);
    EXPECT_EQ(result.decodeSteps, 6); // five tokens and the forced stop
    // Four speech tokens give two mel frames each, at 480 samples a frame.
    EXPECT_EQ(result.samples.size(), 8U * 480U);
    EXPECT_EQ(flowTokens(rig), (std::vector<float>{100, 101, 102, 10, 11, 12, 12}));

    // Every token but the stop is fed, at consecutive positions after the prefix, with its speech
    // position one ahead of its step, identically in both batch rows.
    const std::vector<std::int64_t> fed{10, 6563, 11, 12, 12};
    ASSERT_EQ(rig.fedEmbeds.size(), fed.size());
    for (std::size_t k = 0; k < fed.size(); ++k) {
        // For example, step 0 feeds token 10 at speech position 1, so 10 + 1/4 = 10.25. The
        // quarters are exact in a float, which allows the exact comparison.
        const float expected = static_cast<float>(fed[k]) + static_cast<float>(k + 1) / 4.0F;
        EXPECT_EQ(rig.fedEmbeds[k].first, expected) << k;
        EXPECT_EQ(rig.fedEmbeds[k].second, expected) << k;
        EXPECT_EQ(rig.curLens[k], prefix + static_cast<std::int64_t>(k));
    }
    EXPECT_EQ(rig.seededKeys, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103, 104, 105, 106, 107}));
    // Index 9 is value 1 of layer 1, so -(100 + 1).
    EXPECT_EQ(rig.seededValues[9], -101.0F);
}

TEST(ChatterboxSynthesizerTest, BuildsConditionalAndUnconditionalPrefillRows) {
    ChatterboxRig rig({10, 10}, 4);
    rig.run("ab");
    const auto calls = rig.prefill->calls();
    const auto &call = calls.at(0);
    const auto ids = rig.encode("ab");
    // The text goes in between a leading 255 and a closing 0, and both markers take a text
    // position.
    std::vector<std::int64_t> textIds{255};
    textIds.insert(textIds.end(), ids.begin(), ids.end());
    textIds.push_back(0);
    const auto textCount = static_cast<std::int64_t>(textIds.size());
    EXPECT_EQ(call.inputs.at("input_len").value(0), static_cast<double>(4 + textCount + 2));
    const auto embeds = call.inputs.at("inputs_embeds").toFloats();
    // The prefill input is a fixed window of 2 rows by 256 positions by 1024 columns, stored in
    // that order.
    const auto at = [&](std::int64_t batch, std::int64_t position, std::int64_t column = 0) {
        return embeds[static_cast<std::size_t>((batch * 256 + position) * 1024 + column)];
    };
    for (std::int64_t batch = 0; batch < 2; ++batch) {
        EXPECT_EQ(at(batch, 3, 1023), 0.5F);
        for (std::int64_t j = 0; j < textCount; ++j) {
            const float position = static_cast<float>(j) / 1024.0F;
            const float text = static_cast<float>(textIds[static_cast<std::size_t>(j)]);
            // The unconditional row loses the text embedding but keeps the position embedding, so
            // it holds j / 1024 alone.
            EXPECT_EQ(at(batch, 4 + j, 7), batch == 0 ? text + position : position) << batch << ", " << j;
        }
        // Both start rows use speech position 0. Had the second used position 1, it would read
        // 6561.25.
        EXPECT_EQ(at(batch, 4 + textCount), 6561.0F);
        EXPECT_EQ(at(batch, 5 + textCount, 1023), 6561.0F);
        // From here to position 255 the window is zero padding, which input_len excludes.
        EXPECT_EQ(at(batch, 6 + textCount), 0.0F);
        EXPECT_EQ(at(batch, 255, 1023), 0.0F);
    }
}

TEST(ChatterboxSynthesizerTest, PrefixBudgetIsThePrefillWindowLessTheConditioning) {
    ChatterboxRig rig({10, 10});
    // The window of 256 less 34 conditioning rows and 2 start rows leaves 220 for text. The two
    // markers take 2 of these, so 218 letters fill it exactly.
    rig.run(rig.textOf(218));
    EXPECT_EQ(rig.prefill->calls().at(0).inputs.at("input_len").value(0), 256.0);
    EXPECT_EQ(rig.curLens.front(), 256);

    ChatterboxRig over({10, 10});
    EXPECT_EQ(errorOf([&] { over.run(over.textOf(219)); }), ChatterboxError::textTooLong(221, 220).what());
    // The length is checked before the prefill, so a text that is too long costs no model call.
    EXPECT_TRUE(over.prefill->calls().empty());
}

TEST(ChatterboxSynthesizerTest, FailsWithoutSpeechAtTheBudgetAndOnMissingOrShortOutputs) {
    {
        // Here 6562 ends the speech. As the very first sample it leaves nothing to say, so the
        // decoder is never called.
        ChatterboxRig rig({6562});
        // Guards the setup: a longer text could hold the stop back, and this case would then no
        // longer test an immediate end.
        ASSERT_LT(rig.encode("a").size() + 2, 6U) << "a short text never holds the stop back";
        EXPECT_EQ(errorOf([&] { rig.run("a"); }), "Chatterbox synthesis failed: no speech tokens generated");
        EXPECT_EQ(rig.prefill->calls().size(), 1U);
        EXPECT_TRUE(rig.decode->calls().empty());
    }
    {
        // Distinct tokens forever: the budget of 1023 - 256 tokens ends generation, then the flow bucket
        // (20 tokens here, three of them the voice's) refuses them.
        ChatterboxRig rig({});
        // Sample k picks token k, so no token repeats and only the budget can end the run.
        rig.logits = [&](std::size_t sample) { return rig.peakAt(static_cast<std::int64_t>(sample)); };
        EXPECT_EQ(errorOf([&] { rig.run(rig.textOf(218)); }), ChatterboxError::generationTooLong(767, 17).what());
        EXPECT_EQ(rig.decode->calls().size(), 767U);
        // Decode calls start at position 256, so the last of the 767 is at 256 + 766 = 1022.
        EXPECT_EQ(rig.curLens.back(), 1022);
    }
    struct Case {
        const char *name;
        bool prefill;
        std::function<void(testing::ScriptedModel::Arrays &)> edit;
        std::string error;
    };
    // The inner lambda outlives this call, so it has to capture the name and count by value.
    const auto shorten = [](const char *name, std::int64_t count) {
        return [=](testing::ScriptedModel::Arrays &out) { out[name] = testing::arrayOf({count}, {}); };
    };
    // The rig's caches hold 2 layers of 8 values, so 15 keys is one short of 16. The error texts
    // may stop early, since only the start of the message is compared.
    const Case cases[] = {
        {"no kv_v", true, [](auto &out) { out.erase("kv_v"); }, "prefill outputs missing"},
        {"short logits", true, shorten("logits", 2 * kVocab - 1),
         "prefill output logits holds 16387 values, expected at least 16388"},
        {"short attention", true, shorten("align_attn", 5120 + 40),
         "prefill output align_attn holds 5160 values, expected at least "},
        {"short keys", true, shorten("kv_k", 15), "kv_k holds 15 values, expected at least 16"},
        {"no attention", false, [](auto &out) { out.erase("align_attn"); }, "decode outputs missing"},
        {"short decode logits", false, shorten("logits", 100), "decode output logits holds 100 values"},
        {"short decode attention", false, shorten("align_attn", 2048 + 10), "decode output align_attn holds 2058"},
    };
    for (const auto &c : cases) {
        ChatterboxRig rig({10, 11, 12, 12});
        (c.prefill ? rig.editPrefill : rig.editDecode) = c.edit;
        const std::string error = errorOf([&] { rig.run("hi"); });
        // rfind from position 0 can match only at the start of the message, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind("Chatterbox synthesis failed: " + c.error, 0), 0U) << c.name << ": " << error;
        // A bad output has to stop the synthesis before the tokens gathered so far reach the flow.
        EXPECT_TRUE(rig.flow->calls().empty()) << c.name;
    }
}

// Each sampling setting either gives finite audio (or one of the engine's synthesis errors) or is
// refused, naming itself, before any model runs.
TEST(ChatterboxSynthesizerTest, EverySettingGivesFiniteAudioOrARefusalNamingIt) {
    constexpr float kNaN = NAN, kInf = INFINITY;
    struct Case {
        float cfgWeight, temperature, repetitionPenalty, minP, topP;
        const char *refused;
    };
    // The accepted ranges differ in kind. Temperature has only an upper limit, so 0 and -1 pass;
    // repetitionPenalty excludes 0 but includes 10; minP includes both 0 and 1. cfgWeight and topP
    // need only be finite, so -1e30 and 1e30 pass.
    const Case cases[] = {
        {0.5F, 0.8F, 2, 0.05F, 1, nullptr},
        {kNaN, 0.8F, 2, 0.05F, 1, "cfgWeight must be a number, got nan"},
        {kInf, 0.8F, 2, 0.05F, 1, "cfgWeight must be finite, got inf"},
        {-1e30F, 0.8F, 2, 0.05F, 1, nullptr},
        {0.5F, kNaN, 2, 0.05F, 1, "temperature must be a number, got nan"},
        {0.5F, -1, 2, 0.05F, 1, nullptr},
        {0.5F, 0, 2, 0.05F, 1, nullptr},
        {0.5F, 2, 2, 0.05F, 1, nullptr},
        {0.5F, -kInf, 2, 0.05F, 1, "temperature must be a finite number no higher than 2.0, got -inf"},
        {0.5F, 2.5F, 2, 0.05F, 1, "temperature must be a finite number no higher than 2.0, got 2.5"},
        {0.5F, kInf, 2, 0.05F, 1, "temperature must be a finite number no higher than 2.0, got inf"},
        {0.5F, 1e30F, 2, 0.05F, 1, "temperature must be a finite number no higher than 2.0, got 1e+30"},
        {0.5F, 0.8F, kNaN, 0.05F, 1, "repetitionPenalty must be a number, got nan"},
        {0.5F, 0.8F, 0, 0.05F, 1, "repetitionPenalty must be a number above 0 and no higher than 10.0, got 0.0"},
        {0.5F, 0.8F, -2, 0.05F, 1, "repetitionPenalty must be a number above 0 and no higher than 10.0, got -2.0"},
        {0.5F, 0.8F, kInf, 0.05F, 1, "repetitionPenalty must be a number above 0 and no higher than 10.0, got inf"},
        {0.5F, 0.8F, 1e30F, 0.05F, 1, "repetitionPenalty must be a number above 0 and no higher than 10.0, got 1e+30"},
        {0.5F, 0.8F, 10.5F, 0.05F, 1, "repetitionPenalty must be a number above 0 and no higher than 10.0, got 10.5"},
        {0.5F, 0.8F, 10, 0.05F, 1, nullptr},
        {0.5F, 0.8F, 0.5F, 0.05F, 1, nullptr},
        {0.5F, 0.8F, 2, kNaN, 1, "minP must be a number, got nan"},
        {0.5F, 0.8F, 2, -1, 1, "minP must be a number from 0 to 1, got -1.0"},
        {0.5F, 0.8F, 2, 1.5F, 1, "minP must be a number from 0 to 1, got 1.5"},
        {0.5F, 0.8F, 2, kInf, 1, "minP must be a number from 0 to 1, got inf"},
        {0.5F, 0.8F, 2, 0, 1, nullptr},
        {0.5F, 0.8F, 2, 1, 1, nullptr},
        {0.5F, 0.8F, 2, 0.05F, kNaN, "topP must be a number, got nan"},
        {0.5F, 0.8F, 2, 0.05F, -kInf, "topP must be finite, got -inf"},
        {0.5F, 0.8F, 2, 0.05F, kInf, "topP must be finite, got inf"},
        {0.5F, 0.8F, 2, 0.05F, 0, nullptr},
        {0.5F, 0.8F, 2, 0.05F, 1e30F, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cfgWeight << " " << c.temperature << " " << c.repetitionPenalty << " "
                                          << c.minP << " " << c.topP);
        // A new rig for each case, so that the prefill's recorded calls belong to this case alone.
        const ChatterboxRig rig({10, 11, 12, 12});
        testing::expectRefusedOrFinite(
            [&] {
                return rig.synthesizer()
                    .synthesize("hi", "en", c.cfgWeight, c.temperature, c.repetitionPenalty, c.minP, c.topP, 3)
                    .samples;
            },
            c.refused, *rig.prefill);
    }
}

TEST(ChatterboxSynthesizerTest, RefusesUnsupportedLanguagesBeforeAnyWork) {
    ChatterboxRig rig({10, 10});
    // The code is lower-cased before the lookup: the error names zh, and De is accepted below.
    EXPECT_EQ(errorOf([&] { rig.synthesizer().synthesize("hi", "ZH", 0.5F, 0.8F, 2, 0.05F, 1, 1); }),
              ChatterboxError::unsupportedLanguage("zh").what());
    EXPECT_TRUE(rig.prefill->calls().empty());
    EXPECT_NO_THROW(rig.synthesizer().synthesize("hi", "De", 0.5F, 0.8F, 2, 0.05F, 1, 1));
}

TEST(ChatterboxSynthesizerTest, GuidanceWeighsTheConditionalRowAgainstTheUnconditional) {
    // Conditional: 30 prefers 10 over 9; unconditional strongly prefers 30. Guided by 0.5, 31 wins.
    for (const auto &[weight, first] : {std::pair{0.0F, 30.0F}, std::pair{0.5F, 31.0F}}) {
        ChatterboxRig rig({});
        rig.logits = [&](std::size_t sample) {
            // From the second sample on the same token is certain, so the repetition rule soon
            // ends the run.
            if (sample > 0)
                return rig.peakAt(20);
            std::vector<float> values(2 * kVocab, 0.0F);
            values[30] = 10, values[31] = 9, values[kVocab + 30] = 30;
            return values;
        };
        // A top-p of 0 keeps only the most probable token, so the seed has no say in the result.
        rig.synthesizer().synthesize("hi", "en", weight, 1, 1, 0, 0, 5);
        EXPECT_EQ(flowTokens(rig).at(3), first) << weight;
    }
}

TEST(ChatterboxSynthesizerTest, EqualSeedsSampleEqualTokens) {
    // Six even choices between two tokens, then one certain token twice to end.
    const auto tokensFor = [](std::uint64_t seed) {
        ChatterboxRig rig({});
        rig.logits = [&](std::size_t sample) {
            std::vector<float> values(2 * kVocab, 0.0F);
            // Samples 0 to 5 choose from separate pairs, 1000 or 1001, then 1002 or 1003, and so
            // on. No token can repeat there and end the run early.
            const std::size_t a = sample < 6 ? 1000 + 2 * sample : 5000;
            // Both batch rows get the same values, so guidance does not tip the choice within a
            // pair.
            for (const std::size_t at : {a, a + 1, kVocab + a, kVocab + a + 1})
                values[at] = 100.0F;
            if (sample >= 6)
                values[a + 1] = values[kVocab + a + 1] = 0.0F;
            return values;
        };
        rig.synthesizer().synthesize("hi", "en", 0.5F, 1, 1, 0.05F, 1, seed);
        return flowTokens(rig);
    };
    const auto first = tokensFor(11);
    EXPECT_EQ(tokensFor(11), first);
    // Six even choices give only 64 sequences, so two seeds can coincide. If the seeds or the
    // generator change, this pair has to be checked again.
    EXPECT_NE(tokensFor(12), first);
    // Three voice tokens, the six choices and token 5000 twice.
    ASSERT_EQ(first.size(), 3U + 8U);
    EXPECT_EQ(first.back(), 5000.0F);
}

} // namespace
} // namespace sonvale
