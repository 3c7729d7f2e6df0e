/*
 * Runs whole syntheses over scripted models and checks both the result and what each model was
 * given. A Rig builds a loaded store whose encoder, decoder and vocoders return answers the test
 * can replace, and speak sends token ids and a prompt through it. The prompt becomes mel frames,
 * the encoder turns ids into embeddings, the decoder takes four steps from seeded noise, and one
 * vocoder produces the samples. Because the answers are simple constants, the recorded inputs can
 * be compared with closed formulas built from the solver and the mel extractor. Other tests cover
 * the order of input checks, limits, loudness and unusable model outputs.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSolver.hpp"
#include "platform/ml/MLModelError.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;
using Arrays = ScriptedModel::Arrays;
using Ids = std::vector<std::int64_t>;

// The natural log of 1e-7, the lowest value the mel extractor gives. It also fills the vocoder
// frames after the generated ones.
constexpr float kLogFloor = -16.118095F;

// A 440 Hz tone of `frames` mel frames (256·frames − 128 samples) with the given RMS.
std::vector<float> prompt(std::int64_t frames, double rms) {
    // This is the shortest length that gives the wanted count: 128 samples make one frame, 384
    // make two. A sine of amplitude √2 · rms has the requested RMS.
    std::vector<float> samples(static_cast<std::size_t>(frames * 256 - 128));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] =
            static_cast<float>(rms * std::sqrt(2.0) * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / 24000.0));
    return samples;
}

// Ids run from first to first + 39 and then repeat. With the positive starts used here none is 0,
// the pad id, so padding can be told from real tokens.
Ids ids(std::size_t count, std::int64_t first = 1) {
    Ids values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = first + static_cast<std::int64_t>(i % 40);
    return values;
}

// A store over placeholder files whose loader hands out scripted models: the text encoder embeds position
// i as 100 copies of (i + 1) / 100, the decoder answers a constant velocity, each vocoder a constant
// level over its whole bucket. Tests swap any of the three answers.
struct Rig {
    // The lambdas below hold a pointer to this Rig, so it must stay where it was built.
    testing::TemporaryDirectory models;
    float velocity = 0.3F;
    // The integer division k / 100 gives the position. Adding 1 keeps position 0 apart from the
    // zeros that fill unused frames.
    std::function<Arrays(const Arrays &, std::size_t)> encoderAnswer = [](const Arrays &, std::size_t) {
        std::vector<float> rows(256 * 100);
        for (std::size_t k = 0; k < rows.size(); ++k)
            rows[k] = static_cast<float>(k / 100 + 1) / 100.0F;
        return Arrays{{"token_embeds", testing::arrayOf({1, 256, 100}, rows)}};
    };
    // Velocity is read at the time of the call, so a test may change it after construction.
    std::function<Arrays(const Arrays &, std::size_t)> decoderAnswer = [this](const Arrays &, std::size_t) {
        return Arrays{{"v", testing::arrayOf({1, 1024, 100}, std::vector<float>(1024 * 100, velocity))}};
    };
    std::function<Arrays(const Arrays &, std::int64_t)> vocoderAnswer = [](const Arrays &, std::int64_t bucket) {
        return Arrays{{"audio", testing::arrayOf({1, bucket * 512}, std::vector<float>(bucket * 512, 0.5F))}};
    };
    // The scripted models do not store the answers themselves but look up the member on each call.
    // That is why a test can assign encoderAnswer, decoderAnswer or vocoderAnswer after the store
    // has already taken the models.
    std::shared_ptr<ScriptedModel> encoder = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [this](const Arrays &in, std::size_t k) { return encoderAnswer(in, k); });
    std::shared_ptr<ScriptedModel> decoder = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [this](const Arrays &in, std::size_t k) { return decoderAnswer(in, k); });
    std::shared_ptr<ScriptedModel> vocoder282 = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [this](const Arrays &in, std::size_t) { return vocoderAnswer(in, 282); });
    std::shared_ptr<ScriptedModel> vocoder555 = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [this](const Arrays &in, std::size_t) { return vocoderAnswer(in, 555); });
    std::shared_ptr<LuxTtsModelStore> store;

    // The bundles are empty directories. They only have to exist for the store to accept the
    // folder as complete, because the loader below never reads them. With load set to false the
    // store is left as it was created.
    explicit Rig(bool load = true) {
        const fs::path repo = models / Repo(Repo::luxtts).folderName();
        for (const char *bundle : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                                   "vocoder/Vocoder555.mlmodelc"})
            fs::create_directories(repo / bundle);
        // The pad entry is required, or loading fails. No other symbols are needed since the tests
        // pass ids, not text.
        testing::writeFile(repo / "tokens.txt", "_\t0\n");
        testing::writeFile(repo / "config.json", "{}");
        store = std::make_shared<LuxTtsModelStore>(
            models.path(), "gpu", std::nullopt,
            [this](const fs::path &folder,
                   const platform::ml::MLModelConfiguration &) -> LuxTtsModelStore::ModelPointer {
                // The folder name alone decides which scripted model is handed out.
                const std::string name = folder.filename().string();
                if (name == "TextEncoder.mlmodelc")
                    return encoder;
                if (name == "FmDecoder.mlmodelc")
                    return decoder;
                return name == "Vocoder282.mlmodelc" ? vocoder282 : vocoder555;
            });
        if (load)
            store->loadIfNeeded();
    }

    // Each call makes a new synthesizer over the same store, so the models' call records add up.
    // After two calls the decoder holds eight steps, and the second synthesis starts at index 4.
    LuxTtsSynthesisResult speak(const Ids &promptIds, const Ids &textIds, const std::vector<float> &audio,
                                float speed = 1.0F, std::uint64_t seed = 42) const {
        return LuxTtsSynthesizer(store).synthesize(promptIds, textIds, audio, speed, seed);
    }
    std::string failure(const Ids &promptIds, const Ids &textIds, const std::vector<float> &audio, float speed = 1.0F) {
        return testing::errorOf([&] { speak(promptIds, textIds, audio, speed); });
    }
    // Returns the mel of the latest vocoder call. If the 282 model ran at all its record wins, so
    // this suits a rig that has used a single bucket.
    std::vector<float> vocoderMel() const {
        const auto calls282 = vocoder282->calls(), calls555 = vocoder555->calls();
        return (calls282.empty() ? calls555 : calls282).back().at("mel");
    }
};

TEST(LuxTtsSynthesizer, ChecksInputsAndLimitsBeforeAnyModelRuns) {
    struct Case {
        Ids promptIds, textIds;
        std::vector<float> audio;
        float speed;
        std::string message;
    };
    const std::string tokenizer = "LuxTTS tokenizer failure: ", invalid = "LuxTTS prompt audio invalid: ",
                      tooLong = "LuxTTS input exceeds the fixed CoreML shape bucket: ";
    const auto p40 = prompt(40, 0.2);
    // Several cases break more than one rule and so fix the order of the checks: missing text
    // tokens are reported before missing audio, and missing audio before a bad speed. 10 + 246
    // tokens fill all 256 positions and leave none for the pad. 400 frames for one token estimate
    // 400 + 800 = 1200 in total. 278 frames give 278 + 556 = 834, which fits the decoder but not
    // the larger vocoder. One generated frame is too few, as one frame fewer than generated is
    // kept.
    const Case cases[] = {
        {{}, ids(3), p40, 1.0F, tokenizer + "prompt produced no tokens"},
        {ids(3), {}, {}, 1.0F, tokenizer + "text produced no tokens"},
        {ids(3), ids(3), {}, 0.0F, invalid + "no samples"},
        {ids(3), ids(3), p40, 0.0F, invalid + "speed must be > 0 (got 0.0)"},
        {ids(3), ids(3), p40, -1.5F, invalid + "speed must be > 0 (got -1.5)"},
        {ids(3), ids(3), p40, std::numeric_limits<float>::quiet_NaN(), invalid + "speed must be > 0 (got nan)"},
        {ids(3), ids(3), std::vector<float>(5000, 0.0F), 1.0F, invalid + "prompt audio is silent"},
        {ids(3), ids(3), std::vector<float>(127, 0.5F), 1.0F, invalid + "prompt too short for one mel frame"},
        {ids(10), ids(246), p40, 8.0F, tooLong + "prompt + text tokens 256 + pad slot > 256"},
        {ids(10), Ids{1, std::int64_t{1} << 31}, p40, 1.0F,
         tokenizer + "token id 2147483648 does not fit the text encoder's 32-bit ids"},
        {ids(10), Ids{-(std::int64_t{1} << 31) - 1, 1}, p40, 1.0F,
         tokenizer + "token id -2147483649 does not fit the text encoder's 32-bit ids"},
        {ids(1), ids(2), prompt(400, 0.2), 1.0F,
         tooLong + "features length 1200 > 1024 frames (shorter text or shorter prompt required)"},
        {ids(40), ids(1), p40, 1.0F, tokenizer + "estimated only 1 generated frames \u2014 text too short"},
        {ids(1), ids(2), prompt(278, 0.2), 1.0F,
         tooLong + "generated frames 556 exceed the largest vocoder bucket (555)"},
    };
    Rig rig;
    for (const auto &c : cases)
        EXPECT_EQ(rig.failure(c.promptIds, c.textIds, c.audio, c.speed), c.message);
    // 1e-45F becomes the smallest positive float, so it passes the speed check and fails in the
    // length estimate. The message contains that estimate, hence the prefix comparison.
    const std::string tiny = rig.failure(ids(10), ids(30), p40, 1e-45F);
    EXPECT_EQ(tiny.rfind(tooLong + "features length estimate ", 0), 0u) << tiny;
    // The cases share one rig, so empty records here mean that none of the refused inputs reached
    // the encoder or decoder.
    EXPECT_TRUE(rig.encoder->calls().empty());
    EXPECT_TRUE(rig.decoder->calls().empty());
}

TEST(LuxTtsSynthesizer, SizesTheOutputFromThePromptsPaceAndPicksTheBucket) {
    struct Case {
        std::int64_t promptFrames;
        std::size_t promptTokens, textTokens;
        float speed;
        std::int64_t generated;
        int bucket;
    };
    // Generated frames are the prompt's frames per token times the text tokens, divided by speed:
    // 40 / 10 · 245 / 4 = 245. The pair 282 and 283 sits on either side of the bucket boundary.
    const Case cases[] = {
        {40, 10, 30, 1.0F, 120, 282}, {40, 10, 30, 2.0F, 60, 282},   {282, 1, 1, 1.0F, 282, 282},
        {283, 1, 1, 1.0F, 283, 555},  {40, 10, 245, 4.0F, 245, 282}, // 255 tokens leave the pad slot
    };
    for (const auto &c : cases) {
        // A fresh rig per case lets the vocoder's call count be compared with 1.
        Rig rig;
        const auto result = rig.speak(ids(c.promptTokens), ids(c.textTokens), prompt(c.promptFrames, 0.2), c.speed);
        EXPECT_EQ(result.promptFrames, c.promptFrames);
        EXPECT_EQ(result.generatedFrames, c.generated);
        EXPECT_EQ(result.featuresLength, c.promptFrames + c.generated);
        EXPECT_EQ(result.sampleRate, 48000);
        EXPECT_EQ(result.redraws, 0);
        EXPECT_EQ(result.residualPauses, 0);
        // A frame is 256 samples at 24 kHz and so 512 at 48 kHz. One frame is left off the end:
        // 120 generated frames give 119 · 512 = 60928 samples.
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((c.generated - 1) * 512));
        const auto &vocoder = c.bucket == 282 ? rig.vocoder282 : rig.vocoder555;
        ASSERT_EQ(vocoder->calls().size(), 1u) << c.generated;
        EXPECT_EQ(vocoder->calls()[0].inputs.at("mel").shape(), (std::vector<std::int64_t>{1, 100, c.bucket}));
    }
}

TEST(LuxTtsSynthesizer, KeepsOneFrameLessThanGeneratedOrWhatTheVocoderGives) {
    Rig rig;
    testing::LogCapture log;
    const auto full = rig.speak(ids(10), ids(25), prompt(40, 0.2));
    EXPECT_EQ(full.generatedFrames, 100);
    // 99 · 512 samples are kept from the 282 · 512 the vocoder returned.
    EXPECT_EQ(full.samples.size(), 50688u); // of 144384
    EXPECT_TRUE(
        log.contains("LuxTTS synth: prompt 40 frames, generated 100 frames (bucket 282), 50688 samples @48kHz"));

    // 1000 samples are fewer than the 50688 wanted, so all of them are returned with no padding.
    // The extra dimension of size 1 is accepted as well.
    rig.vocoderAnswer = [](const Arrays &, std::int64_t) {
        return Arrays{{"audio", testing::arrayOf({1, 1, 1000}, std::vector<float>(1000, 0.25F))}};
    };
    EXPECT_EQ(rig.speak(ids(10), ids(25), prompt(40, 0.2)).samples, std::vector<float>(1000, 0.25F));
}

TEST(LuxTtsSynthesizer, ConditionsTheDecoderAndStepsAConstantVelocityToItsClosedForm) {
    Rig rig;
    const auto audio = prompt(40, 0.2);
    // The two id ranges start at different values, so swapped prompt and text would show up in the
    // encoder's input.
    const Ids promptIds = ids(10, 5), textIds = ids(30, 1);
    rig.speak(promptIds, textIds, audio, 1.0F, 1234);
    // 10 prompt tokens over 40 frames make 4 frames per token; 30 text tokens add 120 frames to
    // the 40 of the prompt.
    constexpr std::int64_t features = 160, promptFrames = 40, tokens = 40;

    const auto encoded = rig.encoder->calls();
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(encoded[0].inputs.at("tokens").dataType(), MLMultiArrayDataType::int32);
    const auto &tokenValues = encoded[0].at("tokens");
    const auto &tokenMask = encoded[0].at("padding_mask");
    for (std::int64_t i = 0; i < 256; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Prompt ids come first, then text ids, then the pad id up to position 255. In the mask 1
        // marks padding and 0 a real token.
        const std::int64_t id = i < 10 ? promptIds[at] : i < tokens ? textIds[at - 10] : 0;
        EXPECT_EQ(tokenValues[at], static_cast<float>(id)) << i;
        EXPECT_EQ(tokenMask[at], i < tokens ? 0.0F : 1.0F) << i;
    }

    const auto steps = rig.decoder->calls();
    ASSERT_EQ(steps.size(), 4u);
    const auto times = LuxTtsSolver::timeSteps(4, 0.5);
    // Noise is drawn for prompt and generated frames together, 100 values per frame in frame
    // order.
    const auto noise = LuxTtsSolver::gaussianNoise(features * 100, 1234);
    const auto frameTokens = LuxTtsSolver::tokensIndex(tokens, features);
    LuxTtsMelExtractor extractor;
    // At an RMS of 0.2 the prompt is loud enough not to be raised, so the mel of the unchanged
    // audio can be compared directly.
    const auto mel = extractor.extract(audio);
    for (std::size_t k = 0; k < 4; ++k) {
        const auto &step = steps[k];
        EXPECT_EQ(step.at("t"), std::vector<float>{static_cast<float>(times[k])});
        EXPECT_EQ(step.at("guidance_scale"), std::vector<float>{3.0F});
        const auto &x = step.at("x");
        for (std::int64_t i = 0; i < 1024 * 100; ++i) {
            // The state entering step k is the noise plus t_k times the velocity. At step 2, t is
            // 1/3, so every used value has moved by 0.1. Frames past the 160 stay zero.
            const float expected =
                i < features * 100 ? noise[static_cast<std::size_t>(i)] + static_cast<float>(times[k]) * 0.3F : 0.0F;
            ASSERT_NEAR(x[static_cast<std::size_t>(i)], expected, 1e-5F) << "step " << k << " value " << i;
        }
    }
    const auto &text = steps[0].at("text_condition");
    const auto &speech = steps[0].at("speech_condition");
    const auto &mask = steps[0].at("padding_mask");
    for (std::int64_t f = 0; f < 1024; ++f) {
        const auto row = static_cast<std::size_t>(f * 100);
        // Each frame takes the embedding of its token. Frame 5 belongs to token 1 and holds 0.02.
        const float embedding =
            f < features ? static_cast<float>(frameTokens[static_cast<std::size_t>(f)] + 1) / 100.0F : 0.0F;
        // One column is enough, because the scripted encoder writes the same value into all 100.
        EXPECT_EQ(text[row + 99], embedding) << f;
        EXPECT_EQ(mask[static_cast<std::size_t>(f)], f < features ? 0.0F : 1.0F) << f;
        // Prompt frames carry the mel scaled by 0.1, and the frames to be generated carry zeros.
        // Columns 0, 33, 66 and 99 are sampled.
        for (std::size_t c = 0; c < 100; c += 33)
            EXPECT_NEAR(speech[row + c], f < promptFrames ? mel[static_cast<std::size_t>(f)][c] * 0.1F : 0.0F, 1e-6F);
    }

    // The vocoder hears the generated frames channel-major, ×10, then the log floor.
    const auto vocoderMel = rig.vocoderMel();
    for (std::size_t c = 0; c < 100; ++c)
        for (std::int64_t j = 0; j < 282; ++j) {
            const float value = vocoderMel[c * 282 + static_cast<std::size_t>(j)];
            // The prompt frames are cut off, so vocoder frame j is decoder frame 40 + j. The
            // layout is transposed on the way: channel c of frame j is at c · 282 + j here but at
            // (40 + j) · 100 + c in the noise. The last step ends at t = 1, which adds the full
            // 0.3, and the factor 10 undoes the scaling by 0.1.
            if (j < features - promptFrames)
                ASSERT_NEAR(value, 10.0F * (noise[static_cast<std::size_t>((promptFrames + j) * 100) + c] + 0.3F),
                            1e-4F);
            else
                ASSERT_NEAR(value, kLogFloor, 1e-6F);
        }
}

TEST(LuxTtsSynthesizer, SeedZeroStandsForTheFixedSeedAndSeedsChangeTheAudio) {
    Rig rig;
    // Audio that follows the vocoder's input, so different noise gives different samples.
    rig.vocoderAnswer = [](const Arrays &inputs, std::int64_t bucket) {
        const auto mel = inputs.at("mel").toFloats();
        std::vector<float> audio(static_cast<std::size_t>(bucket * 512));
        // The mel is channel-major, so mel[n / 512] is channel 0 of the frame that sample n
        // belongs to.
        for (std::size_t n = 0; n < audio.size(); ++n)
            audio[n] = 0.01F * mel[n / 512];
        return Arrays{{"audio", testing::arrayOf({1, bucket * 512}, audio)}};
    };
    const auto audio = prompt(40, 0.2);
    const auto zero = rig.speak(ids(10), ids(30), audio, 1.0F, 0);
    const auto fixed = rig.speak(ids(10), ids(30), audio, 1.0F, 0xdeadbeefcafebabeULL);
    const auto other = rig.speak(ids(10), ids(30), audio, 1.0F, 1);
    EXPECT_EQ(zero.samples, fixed.samples);
    EXPECT_NE(zero.samples, other.samples);
    const auto steps = rig.decoder->calls();
    // Every synthesis makes four decoder steps, so indexes 0, 4 and 8 are the first steps of the
    // three calls, where x is still pure noise.
    EXPECT_EQ(steps[0].at("x"), steps[4].at("x"));
    EXPECT_NE(steps[0].at("x"), steps[8].at("x"));
}

TEST(LuxTtsSynthesizer, UsesAtMostFiveSecondsOfPrompt) {
    Rig rig;
    // 469 frames need only 119936 samples. The resize adds 64 more to reach 120000, exactly five
    // seconds at 24 kHz, without starting another frame.
    std::vector<float> exact = prompt(469, 0.2);
    exact.resize(120000, 0.1F);
    std::vector<float> longer = exact;
    longer.push_back(1000.0F); // would shift the loudness and the last frame if it were used
    // The many prompt tokens keep the output short: 469 / 200 · 10 rounds up to 24 frames, well
    // inside the decoder's 1024.
    const auto a = rig.speak(ids(200), ids(10), exact);
    const auto b = rig.speak(ids(200), ids(10), longer);
    EXPECT_EQ(a.promptFrames, 469);
    EXPECT_EQ(b.promptFrames, 469);
    const auto steps = rig.decoder->calls();
    EXPECT_EQ(steps[0].at("speech_condition"), steps[4].at("speech_condition"));
    EXPECT_EQ(a.samples, b.samples);
}

TEST(LuxTtsSynthesizer, RaisesAQuietPromptAndGivesTheOutputItsLoudnessBack) {
    struct Case {
        double promptRms;
        float vocoderLevel, expected;
    };
    // Prompts below an RMS of 0.1 are raised to it, and the output is multiplied by the inverse
    // factor. At 0.025 the prompt is raised ×4, so −0.2 comes back as −0.05. The third case fixes
    // the order: 3.0 is clamped to 1 and then halved to 0.5, while halving first would give 1.5
    // and end at 1.
    const Case cases[] = {
        {0.05, 0.5F, 0.25F}, // raised ×2 for the mel, output halved
        {0.2, 0.5F, 0.5F},   // loud enough: untouched
        {0.05, 3.0F, 0.5F},  // clamped to 1, then halved
        {0.2, -3.0F, -1.0F}, // clamped
        {0.025, -0.2F, -0.05F},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.vocoderAnswer = [&](const Arrays &, std::int64_t bucket) {
            return Arrays{
                {"audio", testing::arrayOf({1, bucket * 512}, std::vector<float>(bucket * 512, c.vocoderLevel))}};
        };
        const auto result = rig.speak(ids(10), ids(30), prompt(40, c.promptRms));
        ASSERT_FALSE(result.samples.empty());
        for (const float sample : result.samples)
            ASSERT_NEAR(sample, c.expected, 1e-4F) << c.promptRms << " " << c.vocoderLevel;
    }

    // The quiet prompt conditions the decoder as the same prompt at the target loudness; unraised it would
    // sit ln 2 / 10 lower. Only bins well above the float rounding of the two recordings are compared.
    Rig rig;
    rig.speak(ids(10), ids(30), prompt(40, 0.05));
    rig.speak(ids(10), ids(30), prompt(40, 0.1));
    const auto steps = rig.decoder->calls();
    const auto &quiet = steps[0].at("speech_condition");
    const auto &target = steps[4].at("speech_condition");
    std::size_t compared = 0;
    for (std::size_t i = 0; i < 40 * 100; ++i) {
        // In the scaled mel −0.5 stands for a log value of −5; quieter bins are skipped.
        if (target[i] < -0.5F)
            continue;
        ++compared;
        ASSERT_NEAR(quiet[i], target[i], 1e-4F) << i;
    }
    // Guards against a loop that skipped everything: at least 120 values, three per frame on
    // average, must have been compared.
    EXPECT_GE(compared, 40u * 3);
}

TEST(LuxTtsSynthesizer, ReadsStridedOutputsAndRefusesUnusableOnes) {
    // Embeddings with padded rows read by their own stride.
    {
        Rig rig;
        rig.encoderAnswer = [](const Arrays &, std::size_t) {
            std::vector<float> values(256 * 100);
            for (std::size_t k = 0; k < values.size(); ++k)
                values[k] = static_cast<float>(k / 100 + 1) / 100.0F;
            // Each row holds 100 values but starts 128 after the previous one. A reader that
            // assumed packed rows would go wrong from the second row on.
            return Arrays{{"token_embeds", ScriptedModel::strided({1, 256, 100}, {256 * 128, 128, 1}, values)}};
        };
        rig.speak(ids(10), ids(30), prompt(40, 0.2));
        const auto &text = rig.decoder->calls()[0].at("text_condition");
        const auto frameTokens = LuxTtsSolver::tokensIndex(40, 160);
        for (std::size_t f = 0; f < 160; ++f)
            ASSERT_EQ(text[f * 100 + 50], static_cast<float>(frameTokens[f] + 1) / 100.0F) << f;
    }

    const std::string failed = "LuxTTS inference failed at ";
    struct Case {
        std::function<void(Rig &)> arrange;
        std::string message;
    };
    // The messages share numbers that follow from the inputs in the loop below. 10 + 31 tokens and
    // the pad slot make 42 encoder rows, so an output of 40 rows is too short. 41 / 10 · 31 =
    // 127.1 rounds up to 128 generated frames, and with the 41 of the prompt the decoder must
    // supply 169. A right shape is not enough either: the first layout case fails on its element
    // type.
    const Case cases[] = {
        {[](Rig &rig) { rig.encoderAnswer = [](const Arrays &, std::size_t) { return Arrays{}; }; },
         failed + "TextEncoder: no token_embeds"},
        {[](Rig &rig) {
             rig.encoderAnswer = [](const Arrays &, std::size_t) {
                 return Arrays{{"token_embeds", MLMultiArray({1, 256, 100}, MLMultiArrayDataType::float16)}};
             };
         },
         failed + "TextEncoder: unexpected output layout: shape [1, 256, 100] strides [25600, 100, 1] dtype 65552 "
                  "for 42\u00d7100 read"},
        {[](Rig &rig) {
             rig.encoderAnswer = [](const Arrays &, std::size_t) {
                 return Arrays{{"token_embeds", MLMultiArray({1, 40, 100}, MLMultiArrayDataType::float32)}};
             };
         },
         failed + "TextEncoder: unexpected output layout: shape [1, 40, 100] strides [4000, 100, 1] dtype 65568 "
                  "for 42\u00d7100 read"},
        {[](Rig &rig) {
             // Steps are counted from zero, so an answer that is missing from the fourth call is
             // reported as step 3.
             rig.decoderAnswer = [](const Arrays &, std::size_t k) {
                 return k < 3 ? Arrays{{"v", MLMultiArray({1, 1024, 100}, MLMultiArrayDataType::float32)}} : Arrays{};
             };
         },
         failed + "FmDecoder step 3: no v output"},
        {[](Rig &rig) {
             // The shape is right, but neighbouring values of a row lie 1024 apart and consecutive
             // rows only 1 apart, so rows cannot be read as contiguous runs.
             rig.decoderAnswer = [](const Arrays &, std::size_t) {
                 return Arrays{{"v", ScriptedModel::strided({1, 1024, 100}, {102400, 1, 1024}, {})}};
             };
         },
         failed + "FmDecoder step 0: unexpected output layout: shape [1, 1024, 100] strides [102400, 1, 1024] "
                  "dtype 65568 for 169\u00d7100 read"},
        {[](Rig &rig) {
             // The model's own error text is kept and placed after the name of the step that
             // failed.
             rig.decoder->failCall(2, std::make_exception_ptr(platform::ml::MLModelError(
                                          platform::ml::MLModelErrorCode::generic, "device lost")));
         },
         failed + "FmDecoder step 2: device lost"},
        {[](Rig &rig) { rig.vocoderAnswer = [](const Arrays &, std::int64_t) { return Arrays{}; }; },
         failed + "Vocoder282: no audio output"},
        {[](Rig &rig) {
             rig.vocoderAnswer = [](const Arrays &, std::int64_t) {
                 // 2000 samples would be a usable amount, but an array without a leading batch
                 // dimension is refused.
                 return Arrays{{"audio", MLMultiArray({2000}, MLMultiArrayDataType::float32)}};
             };
         },
         failed + "Vocoder282: unexpected output layout: shape [2000] strides [1] dtype 65568 for 1\u00d72000 read"},
    };
    for (const auto &c : cases) {
        Rig rig;
        // The rig has already loaded its models; replacing the answers still works because they
        // are looked up on each call.
        c.arrange(rig);
        EXPECT_EQ(rig.failure(ids(10), ids(31), prompt(41, 0.2)), c.message);
    }
}

TEST(LuxTtsSynthesizer, RefusesTooFewFramesPerTokenAndUnloadedModels) {
    Rig rig;
    // Two prompt frames for 100 tokens: 2 generated frames, 4 frames for 200 tokens.
    EXPECT_EQ(rig.failure(ids(100), ids(100), prompt(2, 0.2)), LuxTtsError::degenerateDuration(4, 200).what());
    // The encoder has run once by then and the decoder has not, so this refusal comes between the
    // two, unlike the input checks made before any model runs.
    EXPECT_EQ(rig.encoder->calls().size(), 1u);
    EXPECT_TRUE(rig.decoder->calls().empty());

    // The inputs are valid here, so the error comes from the store that was never loaded.
    Rig unloaded(false);
    EXPECT_EQ(unloaded.failure(ids(10), ids(30), prompt(40, 0.2)), LuxTtsError::notInitialized().what());
}

} // namespace
} // namespace sonvale
