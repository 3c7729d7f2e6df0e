/*
 * Checks how CoherePipeline decodes, with scripted encoder and decoder doubles in place of real
 * models. Most tests transcribe one second of audio and then look at the tokens returned, the
 * inputs that the decoder double recorded, or the error thrown. The call counts follow from one
 * scheme: steps 0 to 9 feed the ten prompt tokens, step 9 chooses the first word, and each later
 * step feeds the word chosen before it. A pass of n words closed by the end token therefore takes
 * 10 + n calls. The table tests at the end call the pipeline's static helpers directly, without
 * models.
 */
#include "CohereDoubles.hpp"
#include "Sonvale/ASR/Cohere/CohereAsrError.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace sonvale {
namespace {

using namespace testing::cohere;
using CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;

// The script decides the words, so the waveform hardly matters, but the length does: 16000 samples
// are the 1.00 s that the expected warnings name and the 100 mel frames that the masks derive
// from.
std::vector<float> oneSecond() {
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return samples;
}

// Each call builds a new pipeline, so one transcription in a test cannot leave state behind for
// the next.
CoherePipeline pipeline() {
    return CoherePipeline(CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset()));
}

std::vector<float> valuesOf(const ml::MLMultiArray &array) {
    return array.toFloats();
}

TEST(CohereDecoding, FeedsThePromptThenItsOwnTokensWithCachesPassedOnUncopied) {
    const auto encoder = scriptedEncoder();
    CacheEchoDecoder decoder(saying({{20, 21, 22}}));
    const auto result =
        pipeline().transcribe(oneSecond(), loaded(encoder, decoder.model), Language::german, 50, 1.0F, 0);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{20, 21, 22}));

    // 10 prompt steps, three words and the end token.
    ASSERT_EQ(decoder.steps.size(), 13U);
    std::vector<int> fed;
    for (const auto &step : decoder.steps)
        fed.push_back(step.fed);
    // The ten prompt tokens come first, then the three words as they were chosen. The end token is
    // missing because it stops the loop before it would be fed.
    EXPECT_EQ(fed, (std::vector<int>{13764, 7, 4, 16, 76, 76, 5, 9, 11, 13, 20, 21, 22}));
    const auto calls = decoder.model->calls();
    for (std::size_t s = 0; s < decoder.steps.size(); ++s) {
        EXPECT_EQ(decoder.steps[s].step, static_cast<int>(s));
        // Step s must have seen exactly the s tokens fed before it, in order; at step 11 these are
        // the ten prompt tokens and 20.
        EXPECT_EQ(decoder.steps[s].history,
                  std::vector<int>(fed.begin(), fed.begin() + static_cast<std::ptrdiff_t>(s)));
        // The first step has no earlier output whose caches it could have received.
        if (s == 0)
            continue;
        // Comparing storage instead of values is what shows that nothing was copied: a copy would
        // hold equal numbers and pass a comparison of values. One key cache and one value cache
        // are checked at each step.
        for (const std::string name : {"k_cache_0", "v_cache_7"})
            EXPECT_TRUE(calls[s].inputs.at(name).sharesStorageWith(decoder.outputs[s - 1].at(name + "_out"))) << name;
    }
    // The encoder output goes to every step unchanged; 1 s is 100 mel frames, ceil(100 × 438 / 3500) = 13
    // encoder frames.
    const auto encoderCall = encoder->calls().at(0);
    // The features are padded to the model's fixed 3500 frames, so only feature_length tells how
    // many of them are real.
    EXPECT_EQ(encoderCall.inputs.at("input_features").shape(), (std::vector<std::int64_t>{1, 128, 3500}));
    EXPECT_EQ(encoderCall.at("feature_length"), std::vector<float>{100});
    // The 13 valid encoder frames are indices 0 to 12, so 12 is the last open entry and 13 the
    // first closed one. Index 437 shows that the mask holds to its end.
    const auto cross = valuesOf(calls[4].inputs.at("cross_attention_mask"));
    ASSERT_EQ(cross.size(), 438U);
    EXPECT_EQ(cross[12], 0.0F);
    EXPECT_EQ(cross[13], -10000.0F);
    EXPECT_EQ(cross[437], -10000.0F);
}

// Call 5 feeds the sixth token, so six positions may be attended to. The v1 mask is just that wide
// and wholly open, while the v2 mask keeps its width of 108 and closes everything after index 5.
TEST(CohereDecoding, SelfMasksOfBothVariants) {
    for (const Variant variant : {Variant::v2, Variant::v1}) {
        CacheEchoDecoder decoder(saying({{20}}));
        pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), decoder.model, variant), Language::english, 10,
                              1.0F, 0);
        const auto mask = decoder.model->calls().at(5).inputs.at("attention_mask");
        const auto values = mask.toFloats();
        if (variant == Variant::v1) {
            EXPECT_EQ(mask.shape(), (std::vector<std::int64_t>{1, 1, 1, 6}));
            EXPECT_EQ(values, std::vector<float>(6, 0.0F));
        } else {
            EXPECT_EQ(mask.shape(), (std::vector<std::int64_t>{1, 1, 1, 108}));
            for (std::size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ(values[i], i <= 5 ? 0.0F : -10000.0F) << i;
        }
    }
    // Step 107 is the last that a width of 108 can hold: every position is open and none is left
    // to close.
    EXPECT_EQ(CoherePipeline::buildSelfAttentionMask(107, true, MLMultiArrayDataType::float32).toFloats(),
              std::vector<float>(108, 0.0F));
}

// The caches and both masks must share one type at a step. It is the type declared for the key
// cache, or float16 when the model declares none.
TEST(CohereDecoding, CacheTypeFollowsTheDeclaredKeyCache) {
    struct Case {
        std::optional<MLMultiArrayDataType> declared;
        MLMultiArrayDataType expected;
    };
    for (const Case &c : {Case{MLMultiArrayDataType::float32, MLMultiArrayDataType::float32},
                          Case{MLMultiArrayDataType::float16, MLMultiArrayDataType::float16},
                          Case{std::nullopt, MLMultiArrayDataType::float16}}) {
        DecoderOptions options;
        options.cacheType = c.declared;
        CacheEchoDecoder decoder(saying({{30, 31}}), options);
        const auto result = pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), decoder.model),
                                                  Language::english, 10, 1.0F, 0);
        EXPECT_EQ(result.tokenIds, (std::vector<int>{30, 31}));
        const auto call = decoder.model->calls().at(3);
        for (const std::string name : {"k_cache_3", "attention_mask", "cross_attention_mask"})
            EXPECT_EQ(call.inputs.at(name).dataType(), c.expected) << name;
        // Index 20 lies beyond the 13 valid frames. Float16 holds -10000 exactly, since its values
        // there are 8 apart, so one exact comparison serves both types.
        EXPECT_EQ(call.inputs.at("cross_attention_mask").value(20), -10000.0);
    }
}

// Neither half precision nor padding between the scores may change which index scores highest, so
// both layouts must give the same tokens.
TEST(CohereDecoding, ReadsFloat16AndPaddedLogits) {
    for (const bool padded : {false, true}) {
        DecoderOptions options;
        options.logitsType = MLMultiArrayDataType::float16;
        options.paddedLogits = padded;
        CacheEchoDecoder decoder(saying({{40, 41, 42}}), options);
        const auto result = pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), decoder.model),
                                                  Language::english, 10, 1.0F, 0);
        EXPECT_EQ(result.tokenIds, (std::vector<int>{40, 41, 42})) << padded;
    }
}

TEST(CohereDecoding, StepLimits) {
    struct Case {
        int maxNewTokens;
        // Ten prompt steps plus maxNewTokens, at most 108, and one step more where the pass is cut
        // after saying something. So 7 gives 10 + 7 + 1 = 18, 96 gives 106, and 200 stops at 108.
        // A negative budget eats into the prompt: -5 leaves 5 steps, -10 none.
        std::size_t predictions;
        std::vector<int> tokens;
        std::string warning;
    };
    // A decoder that never ends: every step after the prompt says 25, kept once as a loop. A budget below
    // the decoder's room cuts the pass where the budget ends, and says so after one step more has shown
    // that a word was cut; a pass that fills the room over 1 s, too short to split, is kept up to its loop
    // with a warning.
    const std::string cut = " cut the pass over the audio from 0.00 s to 1.00 s at the limit of ";
    // The limit named is maxNewTokens + 1, because the last prompt step already chooses a word. At
    // 200 the room decides instead: steps 9 to 107 choose 99 tokens.
    const std::string undecodable = "The audio from 0.00 s to 1.00 s cannot be decoded whole within the decoder's "
                                    "limit of ";
    // Ignores the step, so the end token is never chosen and only a limit can stop the pass.
    const Chooser endless = [](const DecoderStep &) { return 25; };
    for (const Case &c : {Case{0, 11, {25}, "maxNewTokens 0" + cut + "1 token a pass"},
                          Case{7, 18, {25}, "maxNewTokens 7" + cut + "8 tokens a pass"},
                          Case{96, 106, {25}, undecodable + "97 tokens a pass (maxNewTokens 96)"},
                          Case{200, 108, {25}, undecodable + "99 tokens a pass (maxNewTokens 200)"},
                          Case{-5, 5, {}, "maxNewTokens -5" + cut + "0 tokens a pass"},
                          Case{-10, 0, {}, "maxNewTokens -10" + cut + "0 tokens a pass"}}) {
        SCOPED_TRACE(c.maxNewTokens);
        testing::LogCapture log;
        CacheEchoDecoder decoder(endless);
        const auto result = pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), decoder.model),
                                                  Language::english, c.maxNewTokens, 1.0F, 0);
        EXPECT_EQ(result.tokenIds, c.tokens);
        EXPECT_EQ(decoder.model->calls().size(), c.predictions);
        // Must be an ASSERT: with no message logged, front() below would read from an empty list.
        ASSERT_EQ(log.messages().size(), 1U);
        // Only the beginning is compared, which leaves the rest of the message free to change.
        EXPECT_TRUE(log.messages().front().starts_with(c.warning)) << log.messages().front();
    }
    // A pass that says exactly as much as the budget holds lost no word: no warning.
    for (const int budget : {0, 2, 95}) {
        SCOPED_TRACE(budget);
        // One word more than the budget, for the word that the last prompt step chooses: a budget
        // of 95 allows 96 words, here the tokens 20 to 115.
        std::vector<int> said(static_cast<std::size_t>(budget) + 1);
        std::iota(said.begin(), said.end(), 20);
        testing::LogCapture log;
        CacheEchoDecoder decoder(saying({said}));
        const auto result = pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), decoder.model),
                                                  Language::english, budget, 1.0F, 0);
        EXPECT_EQ(result.tokenIds, said);
        // Ten prompt steps and one for each of the budget + 1 words. The last of them returns the
        // end token, which proves that nothing was cut.
        EXPECT_EQ(decoder.model->calls().size(), static_cast<std::size_t>(budget) + 11);
        EXPECT_TRUE(log.messages().empty()) << ::testing::PrintToString(log.messages());
    }
    CacheEchoDecoder decoder(endless);
    const auto encoder = scriptedEncoder();
    try {
        // One below the lowest budget accepted above: -10 leaves zero steps, -11 would leave minus
        // one.
        pipeline().transcribe(oneSecond(), loaded(encoder, decoder.model), Language::english, -11, 1.0F, 0);
        ADD_FAILURE() << "a negative step limit was accepted";
    } catch (const CohereAsrError &error) {
        // The kind shows that the argument was refused, and the empty call list below that this
        // came before any decoder step.
        EXPECT_EQ(error.kind(), CohereAsrErrorCode::invalidInput);
    }
    EXPECT_TRUE(decoder.model->calls().empty());
}

TEST(CohereDecoding, EndTokenRules) {
    // Proposed during the prompt (the chooser does so) it is ignored; at step 9 it ends with nothing.
    CacheEchoDecoder silent(saying({{}}));
    EXPECT_TRUE(pipeline()
                    .transcribe(oneSecond(), loaded(scriptedEncoder(), silent.model), Language::english, 50, 1.0F, 0)
                    .tokenIds.empty());
    // Only the prompt steps ran: the end token chosen at step 9 closes the pass before anything
    // else is fed.
    EXPECT_EQ(silent.model->calls().size(), 10U);
    // The step that chooses the end token may leave its caches out: they are not read.
    DecoderOptions options;
    // Step 9 chooses 50, step 10 feeds it and chooses 51, and step 11 feeds 51 and chooses the end
    // token. Step 11 is thus the one whose caches nobody needs, and step 10 the last whose caches
    // the next step takes over.
    options.dropAtStep = 11;
    options.dropped = "v_cache_2_out";
    CacheEchoDecoder ending(saying({{50, 51}}), options);
    options.dropAtStep = 10;
    // ... but a step that goes on needs every layer's caches.
    CacheEchoDecoder broken(saying({{50, 51}}), options);
    EXPECT_EQ(pipeline()
                  .transcribe(oneSecond(), loaded(scriptedEncoder(), ending.model), Language::english, 50, 1.0F, 0)
                  .tokenIds,
              (std::vector<int>{50, 51}));
    try {
        pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), broken.model), Language::english, 50, 1.0F, 0);
        ADD_FAILURE() << "a missing cache was accepted";
    } catch (const CohereAsrError &error) {
        EXPECT_EQ(error.kind(), CohereAsrErrorCode::decodingFailed);
        // Only the value cache of layer 2 was dropped, so one missing half of a layer's pair is
        // enough to fail, and the message names the layer.
        EXPECT_STREQ(error.what(), "Decoding failed: Missing updated cache for layer 2");
    }
}

TEST(CohereDecoding, MalformedOutputsFail) {
    struct Case {
        std::string dropped;
        std::string expected;
    };
    for (const Case &c : {Case{"logits", "Decoding failed: Decoder output missing 'logits'"},
                          Case{"k_cache_0_out", "Decoding failed: Missing updated cache for layer 0"}}) {
        // Step 3 lies inside the prompt, where the chosen token is ignored. The outputs are
        // checked there all the same.
        DecoderOptions options;
        options.dropAtStep = 3;
        options.dropped = c.dropped;
        CacheEchoDecoder decoder(saying({{20}}), options);
        try {
            pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), decoder.model), Language::english, 5, 1.0F, 0);
            ADD_FAILURE() << c.dropped;
        } catch (const CohereAsrError &error) {
            EXPECT_STREQ(error.what(), c.expected.c_str());
        }
    }
    // Empty logits, a missing or rank-1 encoder output.
    const auto emptyLogits = std::make_shared<testing::ScriptedModel>(
        CacheEchoDecoder(saying({{}})).model->modelDescription(),
        [](const testing::ScriptedModel::Arrays &, std::size_t) -> testing::ScriptedModel::Arrays {
            return {{"logits", ml::MLMultiArray({1, 0}, MLMultiArrayDataType::float32)}};
        });
    const auto missingHidden = std::make_shared<
        testing::ScriptedModel>(ml::MLModelDescription{}, [](const testing::ScriptedModel::Arrays &, std::size_t) {
        // The array comes under another name than the hidden_states that the pipeline looks for.
        return testing::ScriptedModel::Arrays{{"encoder_out", ml::MLMultiArray({1, 4}, MLMultiArrayDataType::float32)}};
    });
    const auto flatHidden = std::make_shared<testing::ScriptedModel>(
        ml::MLModelDescription{}, [](const testing::ScriptedModel::Arrays &, std::size_t) {
            // The name is right this time, but a single dimension of 438 leaves no axis for the
            // values of each frame.
            return testing::ScriptedModel::Arrays{
                {"hidden_states", ml::MLMultiArray({438}, MLMultiArrayDataType::float32)}};
        });
    struct Failure {
        std::shared_ptr<testing::ScriptedModel> encoder, decoder;
        CohereAsrErrorCode kind;
    };
    // A decoder that works, so that the two encoder cases can fail only because of what the
    // encoder returned.
    const CacheEchoDecoder fine(saying({{20}}));
    for (const Failure &f : {Failure{scriptedEncoder(), emptyLogits, CohereAsrErrorCode::decodingFailed},
                             Failure{missingHidden, fine.model, CohereAsrErrorCode::encodingFailed},
                             Failure{flatHidden, fine.model, CohereAsrErrorCode::encodingFailed}}) {
        try {
            pipeline().transcribe(oneSecond(), loaded(f.encoder, f.decoder), Language::english, 5, 1.0F, 0);
            ADD_FAILURE();
        } catch (const CohereAsrError &error) {
            EXPECT_EQ(error.kind(), f.kind) << error.what();
        }
    }
}

// An exception thrown by a model must reach the caller as it was, not rewrapped as a decoding
// error. The inner handler checks the text and rethrows the same object, so that EXPECT_THROW can
// check the type.
TEST(CohereDecoding, PredictionFailuresPassUnchanged) {
    CacheEchoDecoder decoder(saying({{20, 21}}));
    decoder.model->failCall(11, std::make_exception_ptr(std::runtime_error("device lost")));
    EXPECT_THROW(
        {
            try {
                pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), decoder.model), Language::english, 50,
                                      1.0F, 0);
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "device lost");
                throw;
            }
        },
        std::runtime_error);
}

TEST(CohereDecoding, PenaltiesSeeTheTokenFedAtTheStep) {
    // 20 always scores 8 and 21 scores 6, whatever was fed, until the end token wins at step 13.
    const auto scripted = std::make_shared<testing::ScriptedModel>(
        CacheEchoDecoder(saying({{}})).model->modelDescription(),
        [](const testing::ScriptedModel::Arrays &in, std::size_t) {
            testing::ScriptedModel::Arrays out;
            // Hands every cache back under its output name. Without this the pipeline would stop
            // with a missing cache at the first step.
            for (const auto &[name, array] : in)
                if (name.find("_cache_") != std::string::npos)
                    out.emplace(name + "_out", array);
            std::vector<float> scores(kLogitCount, 0.0F);
            scores[20] = 8.0F;
            scores[21] = 6.0F;
            // Steps 9 to 12 choose words and step 13 ends the pass, so both results below have
            // four tokens.
            if (in.at("position_id").value(0) >= 13)
                scores[CohereAsrConfig::SpecialTokens::eosToken] = 9.0F;
            out.emplace("logits", testing::arrayOf({1, kLogitCount}, scores));
            return out;
        });
    // Penalty 2: the 20 just fed drops to 4 at once, so 21 follows it (without the fed token in the
    // history, 20 would come twice: 20 20 21 21).
    EXPECT_EQ(
        pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), scripted), Language::english, 50, 2.0F, 0).tokenIds,
        (std::vector<int>{20, 21, 20, 20}));
    // Pairs banned: after 20 20, the key is the 20 just fed, so 20 → 20 is banned at once (keying on the
    // token before it would give 20 20 20 21).
    EXPECT_EQ(
        pipeline().transcribe(oneSecond(), loaded(scriptedEncoder(), scripted), Language::english, 50, 1.0F, 2).tokenIds,
        (std::vector<int>{20, 20, 21, 20}));
}

// Positive scores are divided and negative ones multiplied, so both fall: 2.5 / 1.25 = 2 and -2 ×
// 1.25 = -2.5. A token seen three times is penalized once, ids outside the scores (5, -1 and 2 for
// two scores) are passed over, and a penalty of 1 or a score of 0 changes nothing.
TEST(CohereDecoding, RepetitionPenaltyTable) {
    struct Case {
        std::vector<float> logits;
        std::vector<int> history;
        float penalty;
        std::vector<float> expected;
    };
    for (const Case &c :
         {Case{{2.5F, -2.0F, 1.0F}, {0, 1}, 1.25F, {2.0F, -2.5F, 1.0F}},
          Case{{2.5F, -2.0F, 1.0F}, {0, 0, 0}, 1.25F, {2.0F, -2.0F, 1.0F}},
          Case{{2.5F, -2.0F}, {5, -1, 2}, 1.25F, {2.5F, -2.0F}}, Case{{2.5F, -2.0F}, {0, 1}, 1.0F, {2.5F, -2.0F}},
          Case{{2.5F, 0.0F}, {}, 2.0F, {2.5F, 0.0F}}, Case{{0.0F}, {0}, 2.0F, {0.0F}}}) {
        auto logits = c.logits;
        CoherePipeline::applyRepetitionPenalty(logits, c.history, c.penalty);
        EXPECT_EQ(logits, c.expected);
    }
}

// The last n - 1 tokens are the key, and whatever followed that key earlier is banned. In 5 6 7 5
// 6 with n = 3, the key 5 6 was followed by 7. With n = 1 the key is empty, so every token seen is
// banned; n = 0, or a history too short for the key to have occurred before, bans nothing.
TEST(CohereDecoding, NoRepeatNgramTable) {
    struct Case {
        std::vector<int> history;
        int n;
        std::vector<int> banned;
    };
    // In the last case both 9 and 70 followed 1 2, but 70 lies outside the ten scores and must be
    // skipped, not written.
    for (const Case &c :
         {Case{{5, 6, 7, 5, 6}, 3, {7}}, Case{{5}, 2, {}}, Case{{5, 6, 5}, 2, {6}}, Case{{5, 6, 5, 6}, 1, {5, 6}},
          Case{{5, 6, 7}, 0, {}}, Case{{5, 6}, 4, {}}, Case{{1, 2, 9, 1, 2, 70, 1, 2}, 3, {9}}}) {
        std::vector<float> logits(10, 1.0F);
        CoherePipeline::applyNoRepeatNgram(logits, c.history, c.n);
        std::vector<int> banned;
        // Scores start at 1, so the exact value -1e9 can only come from a ban.
        for (std::size_t i = 0; i < logits.size(); ++i)
            if (logits[i] == -1e9F)
                banned.push_back(static_cast<int>(i));
        EXPECT_EQ(banned, c.banned) << "n = " << c.n;
    }
}

// Covers the edges of the helpers: the last open and first closed mask entry, a full mask, counts
// out of range, and arrays whose elements are not packed together.
TEST(CohereDecoding, CompanionArrays) {
    const auto cross = CoherePipeline::buildCrossAttentionMask(438, 100, MLMultiArrayDataType::float16).toFloats();
    EXPECT_EQ(cross[99], 0.0F);
    EXPECT_EQ(cross[100], -10000.0F);
    EXPECT_EQ(CoherePipeline::buildCrossAttentionMask(438, 438, MLMultiArrayDataType::float32).toFloats(),
              std::vector<float>(438, 0.0F));
    // A negative count opens nothing, as zero would, and the mask keeps its full length.
    EXPECT_EQ(CoherePipeline::buildCrossAttentionMask(4, -3, MLMultiArrayDataType::float32).toFloats(),
              std::vector<float>(4, -10000.0F));
    // Strides of 6 and 2 put the six values at offsets 0, 2, 4, 6, 8 and 10. Reading six
    // neighbours instead would pick up the gaps, so both the copy and zeroFill have to follow the
    // strides.
    auto padded = testing::ScriptedModel::strided({2, 3}, {6, 2}, {1, 2, 3, 4, 5, 6}, MLMultiArrayDataType::float16);
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(padded), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    CoherePipeline::zeroFill(padded);
    EXPECT_EQ(padded.toFloats(), std::vector<float>(6, 0.0F));
    // Float64 elements are twice as wide as float32, so zeroing must go by the array's own type to
    // reach the last one.
    auto wide = testing::arrayOf({3}, {1, 2, 3}, MLMultiArrayDataType::float64);
    CoherePipeline::zeroFill(wide);
    EXPECT_EQ(wide.toFloats(), std::vector<float>(3, 0.0F));
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    // One frame in 3500 scales to 438 / 3500, about 0.13, and is rounded up to 1.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
    // Full-length audio would scale to 438, but no more frames count as valid than the 400 the
    // encoder returned.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
    // Zero input frames still give one valid frame, so the cross mask built from this count is
    // never wholly closed.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
}

} // namespace
} // namespace sonvale
