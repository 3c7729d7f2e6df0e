/*
 * Tests OfflineEmbeddingExtractor outside its batch loop, together with SilenceAwareFbank and
 * WeightInterpolation. Construction comes first: the window length is checked, then the model
 * descriptions are read for input shapes, and a missing feature is logged and thrown. The static
 * helpers are checked on small arrays that can be worked out by hand. embedSpan then joins the
 * parts by embedding one stretch of audio with full weights, where samples counting up from 1 show
 * which audio reached FBank.
 */
#include "Sonvale/Diarizer/Offline/Embedding/EmbeddingFakes.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/SilenceAwareFbank.hpp"
#include "Sonvale/Diarizer/Offline/WeightInterpolation.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"

#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {
namespace offline_embedding_extractor_tests {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;
using testing::EmbeddingStack;
using testing::ScriptedModel;
using Shape = std::vector<std::int64_t>;

// 1 s windows at 100 Hz (100 samples), 10 segmentation frames.
OfflineDiarizerConfig smallConfig() {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = 100;
    return config;
}

TEST(OfflineEmbeddingExtractor, ReadsInputShapesFromTheModelDescriptions) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char *label;
        MLMultiArrayConstraint audio;
        std::int64_t sampleCount;
        Shape audioShape;
    };
    // A fixed length above the window keeps its shape, but the sample count stays at the window's
    // 160000. A 0 marks a flexible dimension: in {1, 64000, 0} the last nonzero length, 64000,
    // gives the count and fills the 0. Without shape information the shape is [1, 1, window]. In
    // the range case the middle dimension, which may start at 0, becomes 1 and the last one takes
    // the window length.
    const std::vector<Case> cases{
        {"fixed", {{1, 1, 160000}, {}, {}}, 160000, {1, 1, 160000}},
        {"longer than the window", {{1, 1, 200000}, {}, {}}, 160000, {1, 1, 200000}},
        {"flexible last dimension", {{1, 64000, 0}, {}, {}}, 64000, {1, 64000, 64000}},
        {"only a flexible dimension", {{0}, {}, {}}, 160000, {1}},
        {"no shape information", {}, 160000, {1, 1, 160000}},
        {"enumerated",
         {{}, {}, {platform::ml::MLMultiArrayShapeConstraintType::enumerated, {}, {{1, 1, 48000}}}},
         160000,
         {1, 1, 48000}},
        {"ranges",
         {{}, {}, {platform::ml::MLMultiArrayShapeConstraintType::range, Ranges{{1, 1}, {0, 4}, {0, -1}}, {}}},
         160000,
         {1, 1, 160000}},
    };
    for (const auto &c : cases) {
        auto fbankDescription = testing::fbankDescription({});
        fbankDescription.inputDescriptionsByName["audio"].multiArrayConstraint = c.audio;
        auto embeddingDescription = testing::embeddingDescription({});
        // A constraint that is present but empty still marks the input as a multiarray, so
        // construction succeeds and falls back to 589 frames. A constraint that is reset is
        // refused, as a later test shows.
        embeddingDescription.inputDescriptionsByName["weights"].multiArrayConstraint = MLMultiArrayConstraint{};
        const OfflineEmbeddingExtractor extractor(
            std::make_shared<ScriptedModel>(fbankDescription, testing::tracingFbank()),
            std::make_shared<ScriptedModel>(embeddingDescription, testing::tracingEmbedding()), nullptr,
            OfflineDiarizerConfig::defaultConfig());
        EXPECT_EQ(extractor.audioSampleCount(), c.sampleCount) << c.label;
        EXPECT_EQ(extractor.fbankInputShape(), c.audioShape) << c.label;
        EXPECT_EQ(extractor.weightFrameCount(), 589) << c.label;
        EXPECT_EQ(extractor.weightInputShape(), (Shape{1, 589})) << c.label;
    }
}

TEST(OfflineEmbeddingExtractor, LimitsTheModelBatchTo1Through32AndLogsItsLayout) {
    for (auto [configured, limit] :
         {std::pair<std::int64_t, std::int64_t>{0, 1}, {-5, 1}, {7, 7}, {32, 32}, {33, 32}}) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.batchSize = configured;
        EXPECT_EQ(EmbeddingStack(config, {1, 1, 160000}, {1, 589}).extractor.modelBatchLimit(), limit) << configured;
    }
    // The capture has to exist before the stack, because the layout line is written during
    // construction.
    testing::LogCapture logs;
    EmbeddingStack stack(OfflineDiarizerConfig::defaultConfig(), {1, 1, 160000}, {1, 589});
    EXPECT_TRUE(logs.contains("Offline embedding configured with FBANK input audio[1\u00d71\u00d7160000] \u2192 "
                              "fbank_features; embedding consumes fbank_features + weights[1\u00d7589] (frames=589), "
                              "maxBatch=32, output=embedding"));
}

TEST(OfflineEmbeddingExtractor, RefusesModelsWithoutTheFeaturesItNeeds) {
    using Description = platform::ml::MLModelDescription;
    struct Case {
        // Changes one thing in two otherwise complete descriptions, so the expected message can
        // come from that change alone. An absent input and an input without an array constraint
        // are reported alike.
        std::function<void(Description &fbank, Description &embedding)> breakModels;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](Description &f, Description &) { f.inputDescriptionsByName.clear(); },
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {[](Description &f, Description &) { f.inputDescriptionsByName["audio"].multiArrayConstraint.reset(); },
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {[](Description &f, Description &) {
             f.outputDescriptionsByName["fbank_features"].type = platform::ml::MLFeatureType::double_;
         },
         "FBANK model missing `fbank_features` multiarray output"},
        {[](Description &, Description &e) { e.inputDescriptionsByName.erase("fbank_features"); },
         "Embedding model missing `fbank_features` multiarray input"},
        {[](Description &, Description &e) { e.inputDescriptionsByName["weights"].multiArrayConstraint.reset(); },
         "Embedding model missing `weights` multiarray input"},
        {[](Description &, Description &e) { e.outputDescriptionsByName.clear(); },
         "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto &c : cases) {
        testing::LogCapture logs;
        auto fbank = testing::fbankDescription({1, 1, 160000});
        auto embedding = testing::embeddingDescription({1, 589});
        c.breakModels(fbank, embedding);
        try {
            OfflineEmbeddingExtractor(std::make_shared<ScriptedModel>(fbank, testing::tracingFbank()),
                                      std::make_shared<ScriptedModel>(embedding, testing::tracingEmbedding()), nullptr,
                                      OfflineDiarizerConfig::defaultConfig());
            ADD_FAILURE() << c.message;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::modelNotLoaded);
            EXPECT_EQ(error.message(), c.message);
        }
        const auto entries = logs.entries();
        // back() below needs an entry. The last one must be the error, with the same text as the
        // exception.
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().level, AppLogger::Level::error);
        EXPECT_EQ(entries.back().message, c.message);
    }
    // Null models are refused with the same exception type instead of being dereferenced.
    EXPECT_THROW(OfflineEmbeddingExtractor(nullptr, nullptr, nullptr, OfflineDiarizerConfig::defaultConfig()),
                 OfflineDiarizationError);
}

TEST(OfflineEmbeddingExtractor, RefusesAnUnusableWindowLengthBeforeReadingTheModels) {
    // 1e300 is positive and finite, but multiplied by the sample rate it exceeds what a 64-bit
    // count can hold, so a test for sign and finiteness is not enough.
    for (double seconds : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.segmentation.windowDurationSeconds = seconds;
        try {
            // Models without any description: reading them would be refused differently.
            OfflineEmbeddingExtractor(
                std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, testing::tracingFbank()),
                std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, testing::tracingEmbedding()),
                nullptr, config);
            ADD_FAILURE() << seconds;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration) << seconds;
        }
    }
}

TEST(SilenceAwareFbank, FlagsFramesWithoutAnyNonZeroSample) {
    std::vector<float> audio(1000, 0.0F);
    audio[500] = 0.25F;
    // One sample marks several frames because frames overlap. The flags fit frames of 400 samples
    // that start every 160: sample 500 lies in frame 1 (160 to 559), frame 2 (320 to 719) and
    // frame 3 (480 to 879), while frame 4 starts at 640. Frames beyond the audio count as silent.
    EXPECT_EQ(SilenceAwareFbank::silentFrames(audio, 10),
              (std::vector<bool>{true, false, false, false, true, true, true, true, true, true}));
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(audio, 0).empty());
    EXPECT_EQ(SilenceAwareFbank::silentFrames({}, 2), (std::vector<bool>{true, true}));
}

TEST(WeightInterpolation, ResamplesWithHalfSampleAlignment) {
    const WeightInterpolation::InterpolationCoefficients same(589, 589);
    std::vector<float> ramp(589);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::sin(static_cast<float>(i));
    // Equal lengths put each target position exactly on a source index, so the values must come
    // back unchanged.
    EXPECT_EQ(same.interpolate(ramp), ramp);

    const WeightInterpolation::InterpolationCoefficients stretch(2, 4);
    // Target i reads source position (i + 0.5) × 2 / 4 - 0.5, which gives -0.25, 0.25, 0.75 and
    // 1.25. The outer two are held at 0 and 1; the inner two blend to 4 + 0.25 × 4 = 5 and 4 +
    // 0.75 × 4 = 7.
    EXPECT_EQ(stretch.interpolate({4.0F, 8.0F}), (std::vector<float>{4.0F, 5.0F, 7.0F, 8.0F}));
    EXPECT_EQ(stretch.maxSourceIndex, 1);
    // No weights give no output, but a nonempty list of another length than the source count is an
    // error.
    EXPECT_TRUE(stretch.interpolate({}).empty());
    EXPECT_THROW(stretch.interpolate({1.0F}), OfflineDiarizationError);
    EXPECT_THROW(WeightInterpolation::InterpolationCoefficients(0, 4), OfflineDiarizationError);
}

// FBank output [1, 1, rows, frames] with the given values, row-major.
MLMultiArray fbankFeatures(std::int64_t rows, std::int64_t frames, const std::vector<float> &values) {
    return ScriptedModel::floats({1, 1, rows, frames}, values);
}

TEST(OfflineEmbeddingExtractor, RecentersFeaturesOnTheFramesThatHoldSignal) {
    // 800 samples, signal in the first 300: frames 0 and 1 hold signal, frames 2 to 4 are silent.
    std::vector<float> samples(800, 0.0F);
    std::fill(samples.begin(), samples.begin() + 300, 0.5F);
    const auto audio = ScriptedModel::floats({1, 1, 800}, samples);
    auto features = fbankFeatures(2, 5, {1, 3, 9, 9, 9, -2, -4, 0, 0, 0});
    OfflineEmbeddingExtractor::recenterOnSignal(features, audio);
    // The mean is taken per row over the signal frames alone and subtracted from the whole row: (1
    // + 3) / 2 = 2 for the first, (-2 - 4) / 2 = -3 for the second. The silent frames are shifted
    // too, 9 to 7 and 0 to 3.
    EXPECT_EQ(features.toFloats(), (std::vector<float>{-1, 1, 7, 7, 7, 1, -1, 3, 3, 3}));

    struct Case {
        const char *label;
        MLMultiArray audio;
        MLMultiArray features;
    };
    // Were the shift applied to the first of these, its mean of 3 would turn 1 to 5 into -2 to 2.
    // With silence throughout there is no frame to average. Rank 3 and Float16 features are passed
    // over.
    const std::vector<Case> untouched{
        {"no silent frame", ScriptedModel::floats({1, 1, 800}, std::vector<float>(800, 1.0F)),
         fbankFeatures(1, 5, {1, 2, 3, 4, 5})},
        {"all silent", MLMultiArray({1, 1, 800}, MLMultiArrayDataType::float32), fbankFeatures(1, 5, {1, 2, 3, 4, 5})},
        {"rank 3", audio, ScriptedModel::floats({1, 1, 5}, {1, 2, 3, 4, 5})},
        {"Float16 features", audio,
         ScriptedModel::floats({1, 1, 1, 5}, {1, 2, 3, 4, 5}, MLMultiArrayDataType::float16)},
    };
    // Taken by value because the list is const and recenterOnSignal writes to its first argument.
    for (auto c : untouched) {
        OfflineEmbeddingExtractor::recenterOnSignal(c.features, c.audio);
        EXPECT_EQ(c.features.toFloats(), (std::vector<float>{1, 2, 3, 4, 5})) << c.label;
    }
    MLMultiArray empty({0, 1, 2, 5}, MLMultiArrayDataType::float32);
    OfflineEmbeddingExtractor::recenterOnSignal(empty, audio); // holds no element to touch
    EXPECT_EQ(empty.count(), 0);
}

TEST(OfflineEmbeddingExtractor, TilesWindowsAndComparesMasks) {
    // Output i is input i mod 3, so the seventh value is the first again. An empty window has
    // nothing to repeat and becomes zeros.
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow({1, 2, 3}, 7), (std::vector<float>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow({1, 2, 3}, 2), (std::vector<float>{1, 2}));
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow({}, 3), (std::vector<float>{0, 0, 0}));

    struct Case {
        std::vector<float> a, b;
        float want;
    };
    // Scale does not count: [1, 1, 0] and [2, 2, 0] give 1. A zero norm or unequal lengths give 0
    // instead of a division by zero or a partial comparison. The last case is 2 / (√2 × 2) = √0.5.
    for (const auto &c :
         {Case{{0, 0, 0}, {0, 0, 0}, 0.0F}, Case{{1, 1, 0}, {2, 2, 0}, 1.0F}, Case{{1, 0}, {0, 1}, 0.0F},
          Case{{}, {}, 0.0F}, Case{{1, 1}, {1, 1, 1}, 0.0F}, Case{{1, 1, 0, 0}, {1, 1, 1, 1}, std::sqrt(0.5F)}})
        EXPECT_NEAR(OfflineEmbeddingExtractor::maskCosineSimilarity(c.a, c.b), c.want, 1e-6);
}

TEST(OfflineEmbeddingExtractor, EmbedsASpanRepeatedOrCutToOneWindow) {
    std::vector<float> samples(250);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i + 1);
    const ArrayAudioSampleSource source(samples);
    EmbeddingStack stack(smallConfig(), {1, 1, 100}, {1, 10});

    // At 100 Hz the span is samples 50 to 79, values 51 to 80. Repeated to 100 samples, index 30
    // is 51 again and index 99 falls on 99 mod 30 = 9, value 60.
    const auto embedding = stack.extractor.embedSpan(source, 0.5, 0.8);
    EXPECT_EQ(embedding.size(), 256U);
    EXPECT_EQ(embedding[0], 51.0F);
    EXPECT_EQ(embedding[1], 10.0F) << "every frame weighted 1";
    auto fbankInput = stack.fbank->calls().back().values.at("audio");
    EXPECT_EQ(fbankInput[0], 51.0F);
    EXPECT_EQ(fbankInput[29], 80.0F);
    EXPECT_EQ(fbankInput[30], 51.0F) << "the 0.3 s span repeats";
    EXPECT_EQ(fbankInput[99], 60.0F);

    // The span covers 150 samples and the first 100 are used, values 101 to 200.
    stack.extractor.embedSpan(source, 1.0, 2.5);
    fbankInput = stack.fbank->calls().back().values.at("audio");
    EXPECT_EQ(fbankInput.front(), 101.0F);
    EXPECT_EQ(fbankInput.back(), 200.0F) << "only the first window of a long span";

    // The audio is 2.5 s long, so the span from 3.0 s lies past its end and counts as empty, like
    // one of zero length. A NaN end is refused the same way; its text reads nans because the unit
    // follows the number.
    for (auto [start, end, text] : {std::tuple{3.0, 4.0, "embedSpan: empty span [3.0s, 4.0s)"},
                                    std::tuple{1.0, 1.0, "embedSpan: empty span [1.0s, 1.0s)"},
                                    std::tuple{0.0, std::nan(""), "embedSpan: empty span [0.0s, nans)"}}) {
        try {
            stack.extractor.embedSpan(source, start, end);
            ADD_FAILURE() << text;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.message(), text);
        }
    }
}

} // namespace offline_embedding_extractor_tests
} // namespace
} // namespace sonvale
