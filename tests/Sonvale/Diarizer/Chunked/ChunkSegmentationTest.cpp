/*
 * Tests speaker segmentation and two audio checks on small hand-made inputs. A scripted model
 * returns chosen class scores, which SegmentationProcessor turns into activity flags for three
 * speakers per frame. The tests follow that path from the padded model input to the chosen class,
 * then cover absent scores and unusable outputs. The AudioValidation tests need no model and call
 * its functions directly.
 */
#include "support/ScriptedModel.hpp"

#include "Sonvale/Diarizer/Segmentation/AudioValidation.hpp"
#include "Sonvale/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace sonvale {
namespace {

using testing::arrayOf;
using testing::ScriptedModel;

// Returns the given [frames][7] scores as "segments".
std::shared_ptr<ScriptedModel> scoresModel(std::vector<std::vector<float>> rows) {
    // The rows are joined frame by frame to fill a [1, frames, 7] array, so each row has to hold
    // exactly seven scores. They are captured by value because the model outlives this call.
    return std::make_shared<ScriptedModel>([rows](const ScriptedModel::Values &, std::size_t) {
        std::vector<float> flat;
        for (const auto &row : rows)
            flat.insert(flat.end(), row.begin(), row.end());
        return ScriptedModel::Features{{"segments", arrayOf({1, static_cast<std::int64_t>(rows.size()), 7}, flat)}};
    });
}

TEST(SegmentationProcessor, PadsAShortChunkWithZerosToTheModelInput) {
    const auto model = scoresModel({{1, 0, 0, 0, 0, 0, 0}});
    const std::vector<float> chunk(100, 0.25F);
    SegmentationProcessor().getSegments(chunk, *model, 160000);
    const auto shapes = model->shapes();
    ASSERT_EQ(shapes.size(), 1U);
    // The axes are batch, channel and samples.
    EXPECT_EQ(shapes[0].at("audio"), (std::vector<std::int64_t>{1, 1, 160000}));
    const std::vector<float> audio = model->calls()[0].at("audio");
    EXPECT_TRUE(std::all_of(audio.begin(), audio.begin() + 100, [](float v) { return v == 0.25F; }));
    // 160000 - 100 = 159900, so every sample after the chunk must be zero.
    EXPECT_EQ(std::count(audio.begin() + 100, audio.end(), 0.0F), 159900);
}

TEST(SegmentationProcessor, TurnsTheBestPowersetClassIntoSpeakerActivity) {
    struct Case {
        std::vector<float> scores;
        std::vector<float> speakers;
    };
    // Class 0 is silence, classes 1 to 3 are one speaker each, and 4 to 6 are the pairs 0 and 1, 0
    // and 2, 1 and 2. In the last case all scores are negative and classes 0 and 3 tie at -1, so
    // silence wins.
    const std::vector<Case> cases{
        {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {{0, 9, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {{0, 0, 9, 0, 0, 0, 0}, {0, 1, 0}},
        {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}},
        {{0, 0, 0, 0, 9, 0, 0}, {1, 1, 0}},
        {{0, 0, 0, 0, 0, 9, 0}, {1, 0, 1}},
        {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},
        // Equal best scores: the lower class wins.
        {{0, 0, 0, 5, 0, 5, 0}, {0, 0, 1}},
        {{-1, -3, -2, -1, -4, -5, -6}, {0, 0, 0}},
    };
    // Every case becomes one frame of the same chunk, so a single prediction covers the table.
    std::vector<std::vector<float>> rows;
    for (const auto &c : cases)
        rows.push_back(c.scores);
    // The chunk can be empty because it is padded to full length and the scripted model ignores
    // its input.
    const ChunkSegmentation result = SegmentationProcessor().getSegments({}, *scoresModel(rows), 160000);
    ASSERT_EQ(result.segments.size(), 1U);
    ASSERT_EQ(result.segments[0].size(), cases.size());
    for (std::size_t frame = 0; frame < cases.size(); ++frame)
        EXPECT_EQ(result.segments[0][frame], cases[frame].speakers) << "frame " << frame;
    // The model's raw output stays available next to the converted flags.
    EXPECT_TRUE(result.featureProvider->multiArray("segments").has_value());
}

TEST(SegmentationProcessor, AFrameWithoutScoresIsSilence) {
    // One chunk with two frames. The first has no scores to search for a best class, so it must
    // give three zeros and still keep its place before the second.
    const SegmentationFrames hard = SegmentationProcessor::powersetConversion({{{}, {0, 1, 0, 0, 0, 0, 0}}});
    EXPECT_EQ(hard, (SegmentationFrames{{{0, 0, 0}, {1, 0, 0}}}));
}

TEST(SegmentationProcessor, RefusesAMissingOrMisshapenOutput) {
    // The model does answer, but under another name, so it is the lookup of "segments" that fails.
    const auto missing = std::make_shared<ScriptedModel>(
        [](const ScriptedModel::Values &, std::size_t) { return ScriptedModel::Features{{"other", arrayOf({1}, {0})}}; });
    try {
        SegmentationProcessor().getSegments({}, *missing, 160000);
        FAIL() << "expected a failure";
    } catch (const DiarizerError &error) {
        EXPECT_EQ(error.kind(), DiarizerErrorCode::processingFailed);
        EXPECT_STREQ(error.what(), "Processing failed: Missing segments output from segmentation model");
    }
    // Eight classes would index past the powerset table.
    const auto eightClasses = std::make_shared<ScriptedModel>([](const ScriptedModel::Values &, std::size_t) {
        // The best score sits at index 7, one past the last valid class.
        return ScriptedModel::Features{{"segments", arrayOf({1, 1, 8}, {0, 0, 0, 0, 0, 0, 0, 9})}};
    });
    EXPECT_THROW(SegmentationProcessor().getSegments({}, *eightClasses, 160000), DiarizerError);
}

TEST(AudioValidation, ReportsShortEmptyAndQuietAudio) {
    struct Case {
        std::vector<float> samples;
        float duration;
        std::vector<std::string> issues;
    };
    // Durations follow from 16000 samples per second: 8000 samples are 0.5 s. Exactly one second
    // is accepted, so the minimum is inclusive. Empty audio collects all three issues, in this
    // order, so one finding does not stop the later checks.
    const std::vector<Case> cases{
        {std::vector<float>(8000, 0.5F), 0.5F, {"Audio too short (minimum 1 second)"}},
        {std::vector<float>(32000, 0.0F), 2.0F, {"Audio too quiet or silent"}},
        {std::vector<float>(16000, 0.1F), 1.0F, {}},
        {{}, 0.0F, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
    };
    for (const auto &c : cases) {
        const AudioValidationResult result = AudioValidation::validateAudio(c.samples);
        EXPECT_FLOAT_EQ(result.durationSeconds, c.duration);
        EXPECT_EQ(result.issues, c.issues) << c.samples.size() << " samples";
        EXPECT_EQ(result.isValid, c.issues.empty());
    }
}

TEST(AudioValidation, AcceptsFiniteEmbeddingsAboveTheNormFloor) {
    // An infinite value would clear a lower limit on the norm by itself, so finiteness has to be
    // checked as well.
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> embedding;
        bool valid;
    };
    // The norm of (0.05, 0.05) is about 0.071 and is refused, while (0.1, 0.1) gives about 0.141
    // and passes, so the floor lies between them. An empty embedding is invalid too.
    const std::vector<Case> cases{
        {{}, false}, {{0.05F, 0.05F}, false}, {{0.1F, 0.1F}, true}, {{1.0F, infinity}, false}, {{nan, 1.0F}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AudioValidation::validateEmbedding(c.embedding), c.valid) << ::testing::PrintToString(c.embedding);
}

} // namespace
} // namespace sonvale
