/*
 * Runs the synthesizer on scripted stage models and reads back what each stage was fed. The noise
 * source is a constant, the estimator double adds 1 per step and the vocoder double counts its
 * samples up from 0, so a latent value tells how many steps it has been through and the last
 * sample tells where the audio was cut. The fixture builds its store from the doubles as they are
 * at that moment, so a test sets them up before it asks for a synthesizer. The last test calls the
 * latent sampler directly.
 */
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Supertonic3ScriptedModels.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {
namespace supertonic3_synthesizer_test {

using platform::ml::MLComputeUnits;
using testing::errorOf;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

// Every draw 0.5: each noise value is sqrt(-2 ln 0.5) · cos(π).
constexpr float halfDraw = 0.5F;
// The cosine is -1 here, so the value is about -1.177. Tests compare it with exact equality, so
// this expression has to round just as the sampler's own arithmetic does.
const float noiseValue = std::sqrt(-2.0F * std::log(halfDraw)) * std::cos(6.283185F * halfDraw);

std::vector<std::int64_t> indexer() {
    std::vector<std::int64_t> identity(200);
    for (std::size_t v = 0; v < identity.size(); ++v)
        identity[v] = static_cast<std::int64_t>(v);
    return identity;
}

class Supertonic3Synthesis : public ::testing::Test {
protected:
    // Replaces the fixture's store on each call and keeps it there, so that a test can unload it
    // while a synthesizer is still using it.
    Supertonic3Synthesizer synthesizer(VE option = VE::aneBucketed(Q::int4)) {
        store = models.loadedStore(option, MLComputeUnits::all);
        return Supertonic3Synthesizer(store, Supertonic3UnicodeProcessor(indexer()), [] { return halfDraw; });
    }

    testing::TemporaryDirectory folder;
    testing::Supertonic3ScriptedModels models{folder.path()};
    std::shared_ptr<Supertonic3ModelStore> store;
};

TEST_F(Supertonic3Synthesis, OneSecondIsFifteenFramesPaddedToTheBucketAndCutBack) {
    const auto result = synthesizer().infer("Hello", "en", testing::supertonic3Style(), 8, 1.05F);
    // 1.05 s at speed 1.05: 44,100 samples, ceil(44100 / 3072) = 15 latent frames.
    EXPECT_FLOAT_EQ(result.duration, 1.0F);
    // 15 frames of 3,072 samples make 46,080; the result keeps the first 44,100, and as the double
    // counts from 0 the last one kept reads 44,099.
    ASSERT_EQ(result.samples.size(), 44100u);
    EXPECT_EQ(result.samples[44099], 44099.0F);

    const auto predictor = models.durationPredictor->calls();
    ASSERT_EQ(predictor.size(), 1u);
    EXPECT_EQ(predictor[0].inputs.at("text_ids").shape(), (std::vector<std::int64_t>{1, 128}));
    EXPECT_EQ(predictor[0].inputs.at("text_ids").dataType(), platform::ml::MLMultiArrayDataType::int32);
    EXPECT_EQ(predictor[0].inputs.at("style_dp").shape(), (std::vector<std::int64_t>{1, 8, 16}));
    // Tagging comes before encoding, so the first id belongs to the language tag and not to the H
    // of the text.
    EXPECT_EQ(predictor[0].at("text_ids")[0], '<');
    EXPECT_EQ(models.textEncoder->calls()[0].inputs.at("style_ttl").shape(), (std::vector<std::int64_t>{1, 50, 256}));

    const auto steps = models.vectorEstimator->calls();
    ASSERT_EQ(steps.size(), 8u);
    // Steps count from 0 to 7 while the total stays 8. The latent has the bucket's 128 frames in
    // every step, though only 15 are true frames.
    for (std::size_t step = 0; step < steps.size(); ++step) {
        EXPECT_EQ(steps[step].at("current_step"), std::vector<float>{static_cast<float>(step)});
        EXPECT_EQ(steps[step].at("total_step"), std::vector<float>{8.0F});
        EXPECT_EQ(steps[step].inputs.at("noisy_latent").shape(), (std::vector<std::int64_t>{1, 144, 128}));
    }
    // The padding frames 15 … 127 are silent in the noise and the mask of every channel.
    const auto &noise = steps[0].at("noisy_latent");
    const auto &mask = steps[0].at("latent_mask");
    for (std::size_t frame = 0; frame < 128; ++frame) {
        EXPECT_EQ(mask[frame], frame < 15 ? 1.0F : 0.0F) << frame;
        // Values lie channel after channel, so 143 * 128 is where the last of the 24 * 6 = 144
        // channels starts.
        EXPECT_EQ(noise[143 * 128 + frame], frame < 15 ? noiseValue : 0.0F) << frame;
    }
    // Each step's output is the next step's input; only the true frames reach the vocoder.
    EXPECT_FLOAT_EQ(steps[7].at("noisy_latent")[0], noiseValue + 7.0F);
    const auto vocoder = models.vocoder->calls();
    ASSERT_EQ(vocoder.size(), 1u);
    EXPECT_EQ(vocoder[0].inputs.at("latent").shape(), (std::vector<std::int64_t>{1, 144, 15}));
    for (const float value : vocoder[0].at("latent"))
        ASSERT_FLOAT_EQ(value, noiseValue + 8.0F);
}

TEST_F(Supertonic3Synthesis, ZeroStepsHandTheStartingNoiseToTheVocoder) {
    // Zero is a valid step count. The estimator is not called, so the vocoder gets 144 * 15 values
    // of untouched noise, and the audio still has its full length.
    const auto result = synthesizer(VE::dynamic(Q::int8)).infer("Hello", "en", testing::supertonic3Style(), 0, 1.05F);
    EXPECT_TRUE(models.vectorEstimator->calls().empty());
    const auto latent = models.vocoder->calls().at(0);
    EXPECT_EQ(latent.inputs.at("latent").shape(), (std::vector<std::int64_t>{1, 144, 15}));
    EXPECT_EQ(latent.at("latent"), std::vector<float>(144 * 15, noiseValue));
    EXPECT_EQ(result.samples.size(), 44100u);
}

TEST_F(Supertonic3Synthesis, FloorsSpeedAndDurationAndKeepsShortVocoderOutput) {
    struct Case {
        float predicted;
        float speed;
        std::int64_t samplesPerFrame;
        float duration;
        std::size_t samples;
    };
    // Row four reaches 0.05 s through the speed floor alone: 0.0025 / 0.05 = 0.05, where the speed
    // as given would make 0.25 s. In the last row 1 s takes 15 frames, and at 100 samples each the
    // vocoder gives 1,500 instead of 44,100.
    const Case cases[] = {
        // Speed 0 and below count as 0.05; 0.001 / 0.05 = 0.02 s is floored at 0.05 s: 2,205 samples, 1 frame.
        {0.001F, 0.0F, 3072, 0.05F, 2205},
        {0.001F, -3.0F, 3072, 0.05F, 2205},
        {0.0F, 1.0F, 3072, 0.05F, 2205},
        {0.0025F, 0.01F, 3072, 0.05F, 2205},
        // Fewer samples than the duration asks for: all of them.
        {1.0F, 1.0F, 100, 1.0F, 1500},
    };
    for (const auto &c : cases) {
        models.duration = [&](std::size_t) { return c.predicted; };
        models.samplesPerFrame = c.samplesPerFrame;
        const auto result = synthesizer().infer("Hi", "en", testing::supertonic3Style(), 1, c.speed);
        EXPECT_FLOAT_EQ(result.duration, c.duration) << c.predicted << " at " << c.speed;
        EXPECT_EQ(result.samples.size(), c.samples) << c.predicted << " at " << c.speed;
    }
}

TEST_F(Supertonic3Synthesis, RefusesDurationsAndStepCountsThatCannotBeSynthesized) {
    struct Case {
        float predicted;
        int steps;
        const char *message;
    };
    // NaN needs its own row because it compares false with every number, so a check against the
    // limit alone could let it pass. For 36 s, 1,587,600 / 3072 is 516.8, rounded up to 517
    // frames.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 8,
         "Supertonic3 duration_predictor inference failed: predicted duration is not finite"},
        {std::numeric_limits<float>::infinity(), 8,
         "Supertonic3 duration_predictor inference failed: predicted duration is not finite"},
        {700.0F, 8,
         "Supertonic3 duration_predictor inference failed: predicted duration of 700.00 s exceeds the limit "
         "of 600 s"},
        {1.0F, -1, "Supertonic3 step count must be 0 or more, got -1"},
        // 36 s needs 517 frames: past the largest bucket.
        {36.0F, 8,
         "Supertonic3 vector_estimator inference failed: latent length 517 exceeds largest ANE bucket 512; "
         "use a dynamic VectorEstimator"},
    };
    for (const auto &c : cases) {
        models.duration = [&](std::size_t) { return c.predicted; };
        const auto synth = synthesizer();
        EXPECT_EQ(errorOf([&] { synth.infer("Hi", "en", testing::supertonic3Style(), c.steps, 1.0F); }), c.message);
        EXPECT_TRUE(models.vocoder->calls().empty());
        EXPECT_TRUE(models.vectorEstimator->calls().empty());
    }
}

TEST_F(Supertonic3Synthesis, RefusesALatentTheConfigurationWouldMakeTooLarge) {
    // The order matters: writeEngineFolder puts the default tts.json in place, the next write
    // replaces it, and only then may the store load.
    models.writeEngineFolder(VE::dynamic(Q::int8).downloadVariant());
    // One-sample chunks of 4096 channels: 10 s need 441,000 frames.
    testing::writeFile(models.engineFolder() / "tts.json", Supertonic3Config{{44100, 1}, {1, 4096}}.encode());
    store = std::make_shared<Supertonic3ModelStore>(folder.path(), MLComputeUnits::all, VE::dynamic(Q::int8),
                                                    models.loader());
    store->loadIfNeeded();
    const Supertonic3Synthesizer wide(store, Supertonic3UnicodeProcessor(indexer()), [] { return halfDraw; });
    // One sample per frame turns 10 s into 441,000 frames, about 1.8 billion values, while 4096
    // channels leave room for just 4096 frames under the limit.
    models.duration = [](std::size_t) { return 10.0F; };
    EXPECT_EQ(errorOf([&] { wide.infer("Hi", "en", testing::supertonic3Style(), 8, 1.0F); }),
              "Supertonic3 duration_predictor inference failed: a latent of 441000 frames of 4096 channels exceeds "
              "the limit of 16777216 values");
    EXPECT_TRUE(models.vectorEstimator->calls().empty());
}

TEST_F(Supertonic3Synthesis, NamesTheStageOfMalformedInputsAndOutputs) {
    auto style = testing::supertonic3Style();
    // 768 values against dimensions that still claim 50 * 256 = 12,800.
    style.ttlValues.resize(3 * 256);
    const auto synth = synthesizer(VE::dynamic(Q::int8));
    EXPECT_TRUE(errorOf([&] {
                    synth.infer("Hi", "en", style, 8, 1.0F);
                }).starts_with("Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=768 ("));

    using testing::ScriptedModel;
    // `synth` already holds a store loaded with the well-formed doubles; the replacements are for
    // a synthesizer made after them. The length 16 in the message below comes from 1.05 s at speed
    // 1.0: 46,305 samples need 15.07 frames.
    models.vectorEstimator = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({{"noisy_latent", {1}}}, {{"denoised_latent", {1}}}),
        [](const ScriptedModel::Arrays &, std::size_t) {
            return ScriptedModel::Arrays{{"denoised_latent", testing::arrayOf({1, 5}, {1, 2, 3, 4, 5})}};
        });
    models.vocoder = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({{"latent", {1}}}, {{"audio", {1}}}), [](const ScriptedModel::Arrays &, std::size_t) {
            return ScriptedModel::Arrays{{"audio", testing::arrayOf({1}, {0})}};
        });
    const auto malformed = synthesizer(VE::dynamic(Q::int8));
    EXPECT_EQ(errorOf([&] { malformed.infer("Hi", "en", testing::supertonic3Style(), 8, 1.0F); }),
              "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 16], got count=5");
    // With no steps the malformed estimator is passed over, so the vocoder's wrongly named output
    // is what fails.
    EXPECT_EQ(errorOf([&] { malformed.infer("Hi", "en", testing::supertonic3Style(), 0, 1.0F); }),
              "Supertonic3 vocoder inference failed: missing 'wav' output");
    EXPECT_EQ(errorOf([&] { synth.infer("\U0001F600", "en", testing::supertonic3Style(), 0, 1.0F); }),
              "Supertonic3 received empty text after normalization.");
    // `malformed` shares this store, so unloading it takes effect on a synthesizer that already
    // exists.
    store->unload();
    EXPECT_EQ(errorOf([&] { malformed.infer("Hi", "en", testing::supertonic3Style(), 0, 1.0F); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
}

TEST(Supertonic3LatentSampler, SizesTheLatentAndSilencesShorterItems) {
    int draws = 0;
    // The longest item sets the length for the whole batch. Two draws are used for each value,
    // padding included: 2 items * 2 draws * 144 * 15 = 8,640.
    const auto latent = Supertonic3LatentSampler::sampleNoisyLatent({1.0F, 0.05F}, 44100, 512, 6, 24, [&] {
        ++draws;
        return halfDraw;
    });
    EXPECT_EQ(latent.bsz, 2);
    EXPECT_EQ(latent.channels, 144);
    EXPECT_EQ(latent.length, 15);
    EXPECT_EQ(draws, 2 * 2 * 144 * 15);
    // The second item lasts one frame: frames 1 … 14 of its channels are 0.
    const auto second = latent.noisyLatent.begin() + 144 * 15;
    EXPECT_EQ(second[0], noiseValue);
    EXPECT_EQ(second[1], 0.0F);
    EXPECT_EQ(latent.latentMask[15], 1.0F);
    EXPECT_EQ(latent.latentMask[16], 0.0F);
    EXPECT_EQ(Supertonic3LatentSampler::mask({3, 5}, 4), (std::vector<float>{1, 1, 1, 0, 1, 1, 1, 1}));
    // The sampler has no floor of its own: a zero duration gives zero frames, whereas infer raises
    // a predicted 0 to 0.05 s.
    EXPECT_EQ(Supertonic3LatentSampler::sampleNoisyLatent({0.0F}, 44100, 512, 6, 24, [] { return 0.5F; }).length, 0);

    // The system source gives values in [0, 1) that differ between sources.
    const auto first = Supertonic3LatentSampler::systemSource();
    const auto other = Supertonic3LatentSampler::systemSource();
    bool differs = false;
    for (int i = 0; i < 64; ++i) {
        const float a = first(), b = other();
        ASSERT_TRUE(a >= 0.0F && a < 1.0F);
        differs = differs || a != b;
    }
    EXPECT_TRUE(differs);
}

} // namespace supertonic3_synthesizer_test
} // namespace
} // namespace sonvale
