/*
 * Runs the synthesizer directly over scripted models and checks each stage between token ids and
 * audio. Ids are padded and masked for the encoder, its log durations become whole frames, the
 * frame total picks a bucket, means and seeded noise fill the latent, and the synthesizer's audio
 * is trimmed, faded and clamped. Tests replace a script in the rig, call `speak`, then compare the
 * returned audio, the recorded model inputs or the error text.
 */
#include "Sonvale/TTS/Corvane/Pipeline/CorvaneSynthesizer.hpp"

#include "CorvaneScriptedModels.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"
#include "Sonvale/TTS/Shared/PairedGaussianNoise.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {
namespace corvane_synthesizer_test {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = testing::ScriptedModel::Arrays;
using Ids = std::vector<std::int32_t>;
// Must agree with the channel count the engine uses for nano, since shapes and latent offsets
// below are built from it.
constexpr int nanoChannels = 128;
constexpr int tokens = CorvaneConstants::encoderTokens;

// The members depend on each other in declaration order: the store is loaded from `models` and
// `root`, and the synthesizer uses the store. The scripted models hold pointers into `models`, so
// a rig stays where it was made.
struct SynthesizerRig {
    testing::TemporaryDirectory root;
    testing::CorvaneScriptedModels models{nanoChannels};
    std::shared_ptr<CorvaneModelStore> store = models.loadedStore(root.path(), CorvaneVariant::nano);
    CorvaneSynthesizer synthesizer{store, CorvaneVariant::nano};

    // Noise is off by default, so the latent is just the expanded means and the seed has no effect
    // unless a test raises the scale.
    std::vector<float> speak(const Ids &ids, float noiseScale = 0.0F, float speed = 1.0F, std::uint64_t seed = 1) {
        return synthesizer.synthesize(ids, noiseScale, speed, seed);
    }
    // The recorded latent as a flat list, with channel c of frame f at c × bucket + f. `call`
    // counts the runs of that bucket's model alone, and an index past the last run throws.
    std::vector<float> latent(int bucket, std::size_t call = 0) {
        return models.synthesizer(bucket)->calls().at(call).at("z_p");
    }
};

TEST(CorvaneSynthesizer, RefusesTokenCountsOutsideTheEncoderBeforeAnyModelRuns) {
    SynthesizerRig rig;
    EXPECT_EQ(testing::errorOf([&] { rig.speak({}); }),
              "Corvane input processing failed: token count 0 out of range (1...512)");
    EXPECT_EQ(testing::errorOf([&] { rig.speak(Ids(513, 3)); }),
              "Corvane input processing failed: token count 513 out of range (1...512)");
    EXPECT_TRUE(rig.models.encoder->calls().empty());

    // The default duration of 1.5 rounds up to 2 frames, and each frame is 256 samples.
    EXPECT_EQ(rig.speak(Ids{7}).size(), 2u * 256);
    const auto ids = Ids(512, 3);
    rig.models.duration = [](std::int32_t) { return 0.5F; }; // 1 frame each: 512 frames
    EXPECT_EQ(rig.speak(ids).size(), 512u * 256);
    // Kept in a local so that the reference into the list stays valid.
    const auto calls = rig.models.encoder->calls();
    const auto &call = calls.back();
    // `inputs` holds the arrays with their type and shape, while `call.at` gives the plain float
    // values.
    EXPECT_EQ(call.inputs.at("tokens").dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(call.inputs.at("x_mask").shape(), (std::vector<std::int64_t>{1, 1, tokens}));
}

TEST(CorvaneSynthesizer, EncoderInputsArePaddedAndMasked) {
    SynthesizerRig rig;
    rig.speak({4, 9, 2});
    const auto calls = rig.models.encoder->calls();
    const auto &call = calls.at(0);
    // Slots after the third stay 0 in both arrays; the mask is what tells padding from a real id
    // 0.
    std::vector<float> ids(tokens, 0.0F), mask(tokens, 0.0F);
    ids[0] = 4, ids[1] = 9, ids[2] = 2;
    mask[0] = mask[1] = mask[2] = 1.0F;
    EXPECT_EQ(call.at("tokens"), ids);
    EXPECT_EQ(call.at("x_mask"), mask);
}

TEST(CorvaneSynthesizer, DurationsChooseTheBucketAndMaskTheFrames) {
    // Frames are symbols × ceil(duration / speed): 341 symbols of 2.5 take 341 × 3 = 1023 and fit
    // f1024, while 342 take 1026 and need f2048. The quotients sit between whole numbers, so a
    // small rounding error in ln and exp cannot add a frame.
    const struct {
        float duration; // exp(logw) of every symbol
        float speed;
        int symbols;
        int frames; // expected total
        int bucket;
    } cases[] = {
        {0.5F, 1.0F, 256, 256, 256},   {0.5F, 1.0F, 257, 257, 384},   {2.5F, 1.0F, 341, 1023, 1024},
        {1.5F, 1.0F, 512, 1024, 1024}, {2.5F, 1.0F, 342, 1026, 2048}, {3.5F, 1.0F, 512, 2048, 2048},
        {3.0F, 2.0F, 5, 10, 256}, // ceil(3 / 2) = 2 frames each
    };
    for (const auto &c : cases) {
        SynthesizerRig rig;
        rig.models.duration = [&](std::int32_t) { return c.duration; };
        const auto audio = rig.speak(Ids(c.symbols, 5), 0.0F, c.speed);
        EXPECT_EQ(audio.size(), static_cast<std::size_t>(c.frames) * 256) << c.frames;
        // Checked before the `synthesizer` call below, which would create the entry itself and
        // hide a wrong bucket.
        ASSERT_EQ(rig.models.synthesizers.count(c.bucket), 1u) << c.frames;
        const auto calls = rig.models.synthesizer(c.bucket)->calls();
        const auto &call = calls.at(0);
        EXPECT_EQ(call.inputs.at("z_p").shape(), (std::vector<std::int64_t>{1, nanoChannels, c.bucket}));
        const auto &mask = call.at("y_mask");
        ASSERT_EQ(mask.size(), static_cast<std::size_t>(c.bucket));
        EXPECT_EQ(mask[c.frames - 1], 1.0F);
        // When the frames fill the bucket, as with 256 of 256, there is no masked frame after them
        // to read.
        if (c.frames < c.bucket) {
            EXPECT_EQ(mask[c.frames], 0.0F);
        }
    }
}

TEST(CorvaneSynthesizer, RefusesDegenerateDurations) {
    // `error` is a part of the expected message, and a case without one must succeed. Rounding up
    // comes before the sum: 410 symbols of 4.5 take 410 × 5 = 2050 frames. At speed 0.808, 500
    // symbols of 2.5 take 4 frames each, 2000 in all, and fit. When the text is over the limit at
    // normal speed too, the message blames the chunk, not the speed. 3e38 / 0.5 overflows a float
    // to infinity, while 512 × 1e30 stays finite and must count as too long, not wrap round.
    const struct {
        const char *label;
        float duration;
        float speed;
        int symbols;
        std::string error;
    } cases[] = {
        {"the largest bucket", 2047.5F, 1.0F, 1, ""},
        {"overflow", 4.5F, 1.0F, 410,
         "Predicted duration 2050 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {"one past", 2048.5F, 1.0F, 1, "Predicted duration 2049 frames exceeds the largest bucket (2048)"},
        // Fits at normal speed (1500 frames), not at half of it: the speed is to blame, not the chunk.
        {"slow speed", 2.5F, 0.5F, 500,
         "Corvane input processing failed: speed 0.5 needs 2500 frames for this text, over the limit of 2048; "
         "use a speed of at least 0.808"},
        {"the slowest speed that fits", 2.5F, 0.808F, 500, ""},
        {"too long at any speed", 4.5F, 0.5F, 410,
         "Predicted duration 3690 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {"negative speed", 2.0F, -1.0F, 3, "Corvane input processing failed: predicted zero total duration"},
        {"zero speed", 2.0F, 0.0F, 3, "Corvane input processing failed: predicted duration of symbol 0 is not finite"},
        {"nan speed", 2.0F, std::numeric_limits<float>::quiet_NaN(), 3, "is not finite"},
        {"infinite duration", std::numeric_limits<float>::infinity(), 1.0F, 3, "is not finite"},
        {"huge durations", 3e38F, 0.5F, 3, "is not finite"},
        {"saturating sum", 1e30F, 1.0F, 512, "exceeds the largest bucket"},
    };
    for (const auto &c : cases) {
        SynthesizerRig rig;
        rig.models.duration = [&](std::int32_t) { return c.duration; };
        const std::string error = testing::errorOf([&] { rig.speak(Ids(c.symbols, 5), 0.0F, c.speed); });
        // errorOf answers "no error" when nothing was thrown.
        if (c.error.empty()) {
            EXPECT_EQ(error, "no error") << c.label;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
            // A refusal must come before a bucket is opened; a new rig per case keeps the map
            // empty until then.
            EXPECT_TRUE(rig.models.synthesizers.empty()) << c.label;
        }
    }
}

TEST(CorvaneSynthesizer, DrawsTheLatentSymbolByFrameByChannel) {
    SynthesizerRig rig;
    // With means of 0, logs_p of 0 and a noise scale of 1, the latent is the noise itself.
    rig.models.mean = [](std::int32_t, int) { return 0.0F; };
    rig.speak({5, 6}, 1.0F, 1.0F, 0); // 2 frames each: 4 frames
    const auto latent = rig.latent(256);

    // Seed 0 starts at the increment: the first pair is the second and third outputs of a generator at 0.
    SplitMix64 generator(0);
    // Skips one output, which puts this generator where one seeded with the increment would start.
    generator.next();
    const std::uint64_t a = generator.next(), b = generator.next();
    // The top 24 bits plus one, scaled by 2^-24, lie above 0 and at most 1, so the logarithm never
    // sees 0.
    const float u1 = static_cast<float>((a >> 40) + 1) * 0x1.0p-24F;
    const float u2 = static_cast<float>((b >> 40) + 1) * 0x1.0p-24F;
    const float radius = std::sqrt(-2.0F * std::log(u1));
    // The constant is the float just below 2π, so u2 picks a point on the full circle. Together
    // with the radius this is a Box-Muller pair.
    const float angle = u2 * 0x1.921FB4p+2F;
    // The cosine half goes to channel 0 and the sine half to channel 1 of the same frame.
    EXPECT_FLOAT_EQ(latent[0 * 256 + 0], radius * std::cos(angle));
    EXPECT_FLOAT_EQ(latent[1 * 256 + 0], radius * std::sin(angle));

    // Frames are the outer loop and channels the inner one. Swapping them would give the same
    // draws to other cells, and a given seed would sound different.
    PairedGaussianNoise noise(0);
    for (int frame = 0; frame < 4; ++frame)
        for (int c = 0; c < nanoChannels; ++c)
            ASSERT_EQ(latent[c * 256 + frame], noise.next()) << frame << " " << c;
    // Frame 4 is the first past the end: padding stays 0 and gets no noise.
    for (int c = 0; c < nanoChannels; ++c)
        EXPECT_EQ(latent[c * 256 + 4], 0.0F);
}

TEST(CorvaneSynthesizer, SeedsAndNoiseScale) {
    SynthesizerRig rig;
    const Ids ids{0, 50, 0, 83, 0};
    // Seed 0 stands for the increment, so both give equal audio. Repeating seed 0 after other runs
    // shows that the noise starts afresh on each call.
    const auto zero = rig.speak(ids, 0.667F, 1.0F, 0);
    EXPECT_EQ(rig.speak(ids, 0.667F, 1.0F, SplitMix64::increment), zero);
    EXPECT_EQ(rig.speak(ids, 0.667F, 1.0F, 0), zero);
    EXPECT_NE(rig.speak(ids, 0.667F, 1.0F, 7), zero);

    // Without noise the latent is the means expanded to frames, whatever the seed.
    rig.speak(ids, 0.0F, 1.0F, 99);
    // Index 4 is the fifth run of f256, the one with seed 99; the four runs above also took 10
    // frames each and used the same bucket.
    const auto latent = rig.latent(256, 4);
    for (int c : {0, 1, 127})
        for (int frame = 0; frame < 10; ++frame) {
            // Two frames per symbol: frame 5 belongs to ids[2].
            const auto id = ids[frame / 2];
            ASSERT_EQ(latent[c * 256 + frame], rig.models.mean(id, c)) << c << " " << frame;
        }
}

TEST(CorvaneSynthesizer, ZeroDurationSymbolsTakeNoFramesAndNoDraws) {
    SynthesizerRig rig;
    rig.models.mean = [](std::int32_t, int) { return 0.0F; };
    // Ids 5 and 6 round up to 1 frame each and 9 stays at 0, so the total is 2 frames.
    rig.models.duration = [](std::int32_t id) { return id == 9 ? 0.0F : 0.5F; };
    rig.speak({5, 9, 6}, 1.0F, 1.0F, 3);
    const auto latent = rig.latent(256);
    // The draws run on without a gap from the first symbol to the third: a draw spent on the
    // silent one would shift the second frame.
    PairedGaussianNoise noise(3);
    for (int frame = 0; frame < 2; ++frame)
        for (int c = 0; c < nanoChannels; ++c)
            ASSERT_EQ(latent[c * 256 + frame], noise.next());
    // Channel 0 of frame 2, the first frame after the speech.
    EXPECT_EQ(latent[2], 0.0F);
}

// Outputs are read in their logical order whatever their strides and float type.
TEST(CorvaneSynthesizer, ReadsOutputsByTypeAndStride) {
    // The baseline uses the scripted encoder's own float32 arrays.
    SynthesizerRig dense;
    const Ids ids{5, 6, 7};
    const auto expected = dense.speak(ids);

    const std::function<Arrays(const Arrays &)> rewrites[] = {
        [](const Arrays &outputs) {
            Arrays changed = outputs;
            // Rows are 520 apart instead of 512, so channel 1 starts at 520. Reading memory
            // straight through would take the 8 gap values as means and shift every later channel.
            const auto means = outputs.at("m_p").toFloats();
            changed["m_p"] = testing::ScriptedModel::strided({1, nanoChannels, tokens},
                                                             {nanoChannels * (tokens + 8), tokens + 8, 1}, means);
            // Here successive durations are two places apart.
            changed["logw"] = testing::ScriptedModel::strided({1, 1, tokens}, {2 * tokens, 2 * tokens, 2},
                                                              outputs.at("logw").toFloats());
            return changed;
        },
        [](const Arrays &outputs) {
            Arrays changed = outputs;
            // Same shape and values, other float widths: 64 bits for the means and 16 for the
            // durations.
            changed["m_p"] = testing::arrayOf({1, nanoChannels, tokens}, outputs.at("m_p").toFloats(),
                                              MLMultiArrayDataType::float64);
            changed["logw"] =
                testing::arrayOf({1, 1, tokens}, outputs.at("logw").toFloats(), MLMultiArrayDataType::float16);
            return changed;
        },
    };
    for (const auto &rewrite : rewrites) {
        SynthesizerRig rig;
        rig.models.encoderOutputs = rewrite;
        // Float16 rounding of ln 1.5 still gives 2 frames; the means come through float64 exactly.
        const auto audio = rig.speak(ids);
        ASSERT_EQ(audio.size(), expected.size());
        for (std::size_t k = 0; k < audio.size(); ++k)
            ASSERT_NEAR(audio[k], expected[k], 1e-6F) << k;
    }
}

// Each case spoils one encoder output and expects the error to name it. Integer durations are
// refused, not converted. The means must fill the whole array, 128 × 512 = 65536, and 64 channels
// give 32768; the durations need cover just the symbols sent, so 2 values are too few for 3 ids.
TEST(CorvaneSynthesizer, RefusesMissingMistypedAndShortOutputs) {
    const struct {
        const char *label;
        std::function<void(Arrays &)> change;
        std::string error;
    } cases[] = {
        {"missing", [](Arrays &outputs) { outputs.erase("logs_p"); }, "missing output 'logs_p'"},
        {"integer",
         [](Arrays &outputs) {
             outputs["logw"] = MLMultiArray({1, 1, tokens}, MLMultiArrayDataType::int32);
         },
         "unsupported dtype for 'logw'"},
        {"short means",
         [](Arrays &outputs) {
             outputs["m_p"] = MLMultiArray({1, 64, tokens}, MLMultiArrayDataType::float32);
         },
         "output 'm_p' holds 32768 values, expected at least 65536"},
        {"short durations",
         [](Arrays &outputs) {
             outputs["logw"] = MLMultiArray({1, 1, 2}, MLMultiArrayDataType::float32);
         },
         "output 'logw' holds 2 values, expected at least 3"},
    };
    for (const auto &c : cases) {
        SynthesizerRig rig;
        rig.models.encoderOutputs = [&](const Arrays &outputs) {
            // The defaults arrive as const, so the change is made on a copy.
            Arrays changed = outputs;
            c.change(changed);
            return changed;
        };
        EXPECT_EQ(testing::errorOf([&] {
                      rig.speak({1, 2, 3});
                  }),
                  "Corvane CoreML prediction failed: " + c.error)
            << c.label;
    }
    SynthesizerRig failing;
    // An exception thrown by the model run itself gets the same prefix as a bad output.
    failing.models.encoder->failCall(0, std::make_exception_ptr(std::runtime_error("engine stalled")));
    EXPECT_EQ(testing::errorOf([&] { failing.speak({1}); }), "Corvane CoreML prediction failed: engine stalled");
}

TEST(CorvaneSynthesizer, TrimsFadesAndClampsTheAudio) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fade shortens to half the audio: ten samples get 5 steps, with gains 0, 0.2, 0.4, 0.6
    // and 0.8, mirrored at the end. One sample has no room for a fade and is just clamped. In the
    // five-sample case the gain at index 1 is 0.5, so 2.0 becomes 1.0; clamping before the fade
    // would give 0.5. NaN becomes 0.
    const struct {
        const char *label;
        std::vector<float> audio;
        std::vector<float> expected;
    } cases[] = {
        {"empty", {}, {}},
        {"one sample", {3.0F}, {1.0F}},
        {"ten", std::vector<float>(10, 0.5F), {0, 0.1F, 0.2F, 0.3F, 0.4F, 0.4F, 0.3F, 0.2F, 0.1F, 0}},
        {"clamped", {0.0F, 2.0F, -2.0F, nan, 0.0F}, {0.0F, 1.0F, -1.0F, 0.0F, 0.0F}},
    };
    for (const auto &c : cases) {
        SynthesizerRig rig;
        rig.models.audio = [&](const std::vector<float> &, int) {
            return testing::arrayOf({static_cast<std::int64_t>(c.audio.size())}, c.audio);
        };
        const auto audio = rig.speak({4}); // 2 frames: 512 samples kept at most
        ASSERT_EQ(audio.size(), c.expected.size()) << c.label;
        for (std::size_t k = 0; k < audio.size(); ++k)
            EXPECT_NEAR(audio[k], c.expected[k], 1e-6F) << c.label << " " << k;
    }

    // Longer audio is cut to the frames; the fade spans 120 samples at each end.
    SynthesizerRig rig;
    // 1000 samples against 2 frames of 256: the last 488 are dropped, and the closing fade must
    // fall on the cut end, not on the model's.
    rig.models.audio = [](const std::vector<float> &, int) {
        return testing::arrayOf({1, 1, 1000}, std::vector<float>(1000, 0.5F));
    };
    const auto audio = rig.speak({4});
    ASSERT_EQ(audio.size(), 512u);
    EXPECT_EQ(audio[0], 0.0F);
    // Gain is k / 120, so sample 60 is at half of 0.5.
    EXPECT_FLOAT_EQ(audio[60], 0.25F);
    EXPECT_FLOAT_EQ(audio[119], 0.5F * 119.0F / 120.0F);
    // The first sample at full level; 391 is the last, since 512 - 120 = 392 starts the closing
    // fade.
    EXPECT_EQ(audio[120], 0.5F);
    EXPECT_EQ(audio[391], 0.5F);
    // The end mirrors the start: 392 is 119 samples before the last one and has the gain of sample
    // 119.
    EXPECT_FLOAT_EQ(audio[392], 0.5F * 119.0F / 120.0F);
    EXPECT_EQ(audio[511], 0.0F);
}

} // namespace corvane_synthesizer_test
} // namespace
} // namespace sonvale
