/*
 * Runs DiarizerManager on made-up audio with scripted models, so that a test chooses who speaks in
 * which frame and can work the result out by hand. classes() lays out the frames of a chunk,
 * segmentationModel() turns them into scores and constantEmbeddingModel() answers with one fixed
 * voice; Harness hands both to the manager. Audio is either ramp(), whose values tell which
 * samples reached a model, or a constant where just the script matters. The models count their
 * calls and the manager keeps its speakers between calls, so cases that must start fresh build a
 * Harness of their own.
 */
#include "support/ScriptedModel.hpp"
#include "support/LogCapture.hpp"

#include "Sonvale/Diarizer/Core/DiarizerManager.hpp"
#include "Sonvale/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Speaker/Speaker.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace sonvale {
namespace {

using testing::arrayOf;
using testing::ScriptedModel;

constexpr std::size_t frames = 589;
// Comes to 0.016875 s, so 60 frames last 1.0125 s and a whole chunk of 589 frames about 9.94 s.
constexpr double step = DiarizerManager::frameStepSeconds;

// Powerset classes per frame: `runs` of (class, frame count), silence after them.
std::vector<int> classes(const std::vector<std::pair<int, std::size_t>> &runs) {
    std::vector<int> result;
    for (const auto &[powersetClass, count] : runs)
        result.insert(result.end(), count, powersetClass);
    // Fills the chunk up with class 0, silence; runs that add up to more than 589 frames would be
    // cut here.
    result.resize(frames, 0);
    return result;
}

// The manager takes the frame count from this declared shape when it embeds a whole sample; the
// last test shows the error a model without a description leads to.
platform::ml::MLModelDescription segmentationDescription() {
    platform::ml::MLModelDescription description;
    platform::ml::MLFeatureDescription segments;
    segments.name = "segments";
    segments.multiArrayConstraint.emplace();
    segments.multiArrayConstraint->shape = {1, frames, 7};
    description.outputDescriptionsByName.emplace("segments", segments);
    return description;
}

// Chunk i gets the classes of script entry i (the last entry for later chunks).
std::shared_ptr<ScriptedModel> segmentationModel(std::vector<std::vector<int>> script) {
    // The lambda owns a copy of the script, since the model lives on after this function returns.
    return std::make_shared<ScriptedModel>(
        [script](const ScriptedModel::Values &, std::size_t call) {
            // The script needs at least one entry: for an empty one size() - 1 wraps round and the
            // index runs past the end.
            const std::vector<int> &chunk = script[std::min(call, script.size() - 1)];
            std::vector<float> scores(frames * 7, 0.0F);
            // One-hot scores, laid out frame by frame: class 4 in frame 2 sets index 2 * 7 + 4 =
            // 18, so the scripted class is the clear maximum of its frame.
            for (std::size_t frame = 0; frame < frames; ++frame)
                scores[frame * 7 + static_cast<std::size_t>(chunk[frame])] = 1.0F;
            return ScriptedModel::Features{{"segments", arrayOf({1, frames, 7}, scores)}};
        },
        segmentationDescription());
}

// Every embedding is 256 × `value`.
std::shared_ptr<ScriptedModel> constantEmbeddingModel(float value = 1.0F) {
    // With the default value of 1 the vector has norm sqrt(256) = 16, which the quality score test
    // counts on. All speakers get the same vector, so tests with two voices pass a model of their
    // own.
    return std::make_shared<ScriptedModel>([value](const ScriptedModel::Values &, std::size_t) {
        return ScriptedModel::Features{{"embedding", arrayOf({1, 256}, std::vector<float>(256, value))}};
    });
}

struct Harness {
    explicit Harness(std::vector<std::vector<int>> script, DiarizerConfig config = {},
                     std::shared_ptr<ScriptedModel> embedding = constantEmbeddingModel())
        : segmentation(segmentationModel(std::move(script))), embedding(std::move(embedding)), manager(config) {
        // The parameter shadows the member and has been moved from by now, hence this->embedding.
        // The 1.5 is the compilation time that the debug timings must report back.
        manager.initialize(DiarizerModels(segmentation, this->embedding, 1.5));
    }

    // Chunk starts in seconds, read from ramp audio (sample i holds i + 1) at the segmentation input.
    std::vector<double> chunkStarts() const {
        std::vector<double> starts;
        // The first sample of a chunk gives its position: 160001 means index 160000, which is 10 s
        // at 16 kHz. Meaningless for audio that is not a ramp.
        for (const auto &call : segmentation->calls())
            starts.push_back((call.at("audio")[0] - 1.0) / 16000.0);
        return starts;
    }

    std::shared_ptr<ScriptedModel> segmentation;
    std::shared_ptr<ScriptedModel> embedding;
    DiarizerManager manager;
};

// Counting starts at 1, so a zero at a model input can only be padding. Floats hold whole numbers
// exactly up to 2^24, far above the 400,000 samples of the longest ramp used here.
std::vector<float> ramp(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    std::iota(samples.begin(), samples.end(), 1.0F);
    return samples;
}

TEST(DiarizerManager, CutsTwentyFiveSecondsIntoThreePaddedChunksWithProgress) {
    Harness harness({classes({})});
    std::vector<double> progress;
    const auto result = harness.manager.performCompleteDiarization(ramp(25), 16000, 0.0,
                                                                   [&](double fraction) { progress.push_back(fraction); });
    // Progress is the end of the chunk over the length of the audio: 160,000 / 400,000 = 0.4, then
    // 0.8, then 1.0 for the short last chunk. The second 1.0 is the report that closes the call.
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    EXPECT_EQ(harness.chunkStarts(), (std::vector<double>{0, 10, 20}));
    // The third chunk starts at sample 320,000, so 80,000 real samples are left. The last of them
    // holds 400,000 and the other half of the input must be zeros.
    const std::vector<float> lastChunk = harness.segmentation->calls()[2].at("audio");
    EXPECT_EQ(lastChunk[79999], 400000.0F);
    EXPECT_EQ(std::count(lastChunk.begin() + 80000, lastChunk.end(), 0.0F), 80000);
    EXPECT_TRUE(result.segments().empty());
}

TEST(DiarizerManager, RoundsChunkDurationAndOverlapToWholeSeconds) {
    struct Case {
        float duration;
        float overlap;
        double seconds;
        std::vector<double> starts;
    };
    // Duration and overlap are rounded first, then subtracted to give the distance between chunks:
    // 10.4 becomes 10, 10.5 becomes 11, and 10 - 2 starts a chunk every 8 s. An overlap above the
    // duration (5 and 8) and empty audio both run no chunk, without an error.
    const std::vector<Case> cases{
        {10.4F, 0.0F, 25, {0, 10, 20}},     {10.5F, 0.0F, 25, {0, 11, 22}}, {10.0F, 0.4F, 25, {0, 10, 20}},
        {10.0F, 2.0F, 25, {0, 8, 16, 24}}, {5.0F, 8.0F, 25, {}},            {10.0F, 0.0F, 0, {}},
    };
    for (const auto &c : cases) {
        DiarizerConfig config;
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        Harness harness({classes({})}, config);
        std::vector<double> progress;
        harness.manager.performCompleteDiarization(ramp(c.seconds), 16000, 0.0,
                                                   [&](double fraction) { progress.push_back(fraction); });
        EXPECT_EQ(harness.chunkStarts(), c.starts) << c.duration << " / " << c.overlap;
        EXPECT_EQ(progress.back(), 1.0);
        // One report per chunk plus the closing one, so a call that runs no chunk still reports
        // 1.0 once.
        EXPECT_EQ(progress.size(), c.starts.size() + 1);
    }
}

// 10.5 s rounds to 11 s, or 176,000 samples, against an input of 160,000. At 10 s the chunk just
// fits and the message must be absent, which is why the result is compared with a condition.
TEST(DiarizerManager, WarnsWhenChunksOutgrowTheSegmentationInput) {
    for (float duration : {10.0F, 10.5F}) {
        DiarizerConfig config;
        config.chunkDuration = duration;
        Harness harness({classes({})}, config);
        testing::LogCapture logs;
        harness.manager.performCompleteDiarization(ramp(25));
        EXPECT_EQ(logs.contains("Chunks of 176000 samples are longer than the segmentation model's input of 160000 "
                                "samples; the rest of each chunk is not segmented"),
                  duration > 10.4F);
    }
}

// Equality is judged after rounding: 10.4 and 9.6 both become 10 s, so the next chunk would start
// where the last one did. A duration of 0.4 s rounds to 0 and leaves a chunk without samples.
TEST(DiarizerManager, RefusesChunkSettingsThatCannotAdvance) {
    const std::string neverAdvances =
        "Processing failed: Chunk duration and chunk overlap both round to 10 s, so consecutive chunks would never "
        "advance";
    struct Case {
        float duration;
        float overlap;
        std::string message;
    };
    const std::vector<Case> cases{
        {10.0F, 10.0F, neverAdvances},
        {10.4F, 9.6F, neverAdvances},
        {0.4F, 0.0F, "Processing failed: Chunk duration 0.4 s at 16000 Hz gives no samples"},
    };
    for (const auto &c : cases) {
        DiarizerConfig config;
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        Harness harness({classes({})}, config);
        try {
            harness.manager.performCompleteDiarization(ramp(25));
            // ADD_FAILURE records the failure and goes on, where FAIL would return and leave the
            // remaining cases untried.
            ADD_FAILURE() << c.duration << " / " << c.overlap << " ran";
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.kind(), DiarizerErrorCode::processingFailed);
            EXPECT_EQ(error.what(), c.message);
        }
        // The settings are checked before the first chunk, so the model has not run when the error
        // is thrown.
        EXPECT_TRUE(harness.segmentation->calls().empty());
    }
}

TEST(DiarizerManager, KeepsSpansOfAtLeastTheMinimumSpeechDuration) {
    // A second span of 100 frames makes the speaker long enough to enrol.
    struct Case {
        std::size_t firstSpan;
        std::size_t segments;
    };
    // 59 frames last 0.9956 s and are dropped, 60 last 1.0125 s and are kept; the default minimum
    // lies between the two.
    for (const Case c : {Case{59, 1}, Case{60, 2}}) {
        Harness harness({classes({{1, c.firstSpan}, {0, 41}, {1, 100}})});
        const auto result = harness.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F));
        ASSERT_EQ(result.segments().size(), c.segments) << c.firstSpan << " frames";
        const auto &last = result.segments().back();
        // The 41 silent frames separate the spans, so the second one starts at frame 59 + 41 = 100
        // or 60 + 41 = 101, whether or not the first was kept.
        EXPECT_FLOAT_EQ(last.startTimeSeconds(), static_cast<float>(step * (c.firstSpan + 41)));
        EXPECT_FLOAT_EQ(last.endTimeSeconds(), static_cast<float>(step * (c.firstSpan + 141)));
        EXPECT_EQ(last.speakerId(), "1");
    }
    Harness sixty({classes({{1, 60}, {0, 41}, {1, 100}})});
    // Copies the segment, as the temporary result it comes from is gone after this statement.
    const auto first = sixty.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F)).segments().front();
    EXPECT_FLOAT_EQ(first.endTimeSeconds(), 1.0125F);
}

TEST(DiarizerManager, ASpeakerNeedsMoreThanTheMinimumActiveFrames) {
    DiarizerConfig config;
    // Lowered so that duration does not decide: 10 frames already last 0.169 s. What separates 10
    // from 11 is then the count of active frames alone, which has to exceed the limit.
    config.minSpeechDuration = 0.1F;
    struct Case {
        std::size_t activeFrames;
        std::size_t speakers;
    };
    for (const Case c : {Case{10, 0}, Case{11, 1}}) {
        Harness harness({classes({{1, c.activeFrames}})}, config);
        const auto result = harness.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F));
        EXPECT_EQ(harness.manager.speakerManager().speakerCount(), c.speakers) << c.activeFrames;
        EXPECT_EQ(result.segments().size(), c.speakers) << c.activeFrames;
    }
}

TEST(DiarizerManager, EmbedsSoloFramesAndScoresSegmentsWithAllActiveFrames) {
    // Speaker 0 alone for 100 frames, then 20 frames overlapped by speaker 1.
    Harness harness({classes({{1, 100}, {0, 100}, {4, 20}})});
    const auto result = harness.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F));

    const auto calls = harness.embedding->calls();
    ASSERT_EQ(calls.size(), 1U) << "only speaker 0 has solo frames above the threshold";
    const std::vector<float> mask(calls[0].at("mask").begin(), calls[0].at("mask").begin() + frames);
    // 100 and not 120: the overlapped frames are left out of the mask, so that the other voice
    // does not colour the embedding. Only the first row of the mask input is read.
    EXPECT_EQ(std::accumulate(mask.begin(), mask.end(), 0.0F), 100.0F);

    // The 20 overlapped frames last 0.34 s, too short for a segment of either speaker.
    ASSERT_EQ(result.segments().size(), 1U);
    const TimedSpeakerSegment &segment = result.segments()[0];
    EXPECT_EQ(segment.speakerId(), "1");
    EXPECT_EQ(segment.embedding(), std::vector<float>(256, 1.0F));
    // 120 active frames over a 100-frame span, times min(norm 16 / 10, 1): not clipped to 1.
    EXPECT_FLOAT_EQ(segment.qualityScore(), 1.2F);
}

TEST(DiarizerManager, OffsetsChunksAndEndsTheLastSpanAtTheChunksLastFrame) {
    // The first chunk is silent, so the one segment comes from the second chunk, which starts 10 s
    // into the audio.
    Harness harness({classes({}), classes({{1, frames}})});
    const auto result = harness.manager.performCompleteDiarization(std::vector<float>(15 * 16000, 0.1F), 16000, 100.0);
    ASSERT_EQ(result.segments().size(), 1U);
    // The caller's start time of 100 s plus the chunk's 10 s.
    EXPECT_FLOAT_EQ(result.segments()[0].startTimeSeconds(), 110.0F);
    // Speech fills the chunk and no silent frame closes the span, so it ends after frame 589: 110
    // + 9.94 = 119.94 s.
    EXPECT_FLOAT_EQ(result.segments()[0].endTimeSeconds(), static_cast<float>(110.0 + step * frames));
}

TEST(DiarizerManager, SortsEachChunkBySegmentStart) {
    DiarizerConfig config;
    config.minSpeechDuration = 0.5F;
    // Speaker 1 starts first in the chunk but is listed after speaker 0.
    const auto twoVoices = std::make_shared<ScriptedModel>([](const ScriptedModel::Values &inputs, std::size_t) {
        const std::vector<float> &mask = inputs.at("mask");
        std::vector<float> embedding(256, 0.0F);
        // The first frame of the mask tells the speakers apart, as speaker 1 is active there and
        // speaker 0 is not. Their vectors fill opposite halves and are orthogonal, so the two
        // cannot be matched as one voice.
        std::fill_n(embedding.begin() + (mask[0] > 0 ? 128 : 0), 128, 1.0F);
        return ScriptedModel::Features{{"embedding", arrayOf({1, 256}, embedding)}};
    });
    Harness harness({classes({{2, 100}, {1, 100}})}, config, twoVoices);
    const auto segments = harness.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F)).segments();
    ASSERT_EQ(segments.size(), 2U);
    // Speaker 0 is enrolled first and becomes "1", yet the segment of "2" leads: ids follow the
    // order of speakers in the chunk, segments follow time.
    EXPECT_EQ(segments[0].speakerId(), "2");
    EXPECT_EQ(segments[1].speakerId(), "1");
    EXPECT_LT(segments[0].startTimeSeconds(), segments[1].startTimeSeconds());
}

TEST(DiarizerManager, DebugModeAddsTheSpeakerDatabaseAndTimings) {
    for (bool debug : {false, true}) {
        DiarizerConfig config;
        config.debugMode = debug;
        Harness harness({classes({{1, 200}})}, config);
        const auto result = harness.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F));
        // Stays empty in both modes, unlike the two fields below.
        EXPECT_FALSE(result.chunkEmbeddings().has_value());
        // ASSERT rather than EXPECT, because the checks after the loop's continue dereference
        // these optionals.
        ASSERT_EQ(result.speakerDatabase().has_value(), debug);
        ASSERT_EQ(result.timings().has_value(), debug);
        if (!debug)
            continue;
        EXPECT_EQ(result.speakerDatabase()->at("1"), harness.manager.speakerManager().getSpeaker("1")->currentEmbedding);
        EXPECT_EQ(result.timings()->modelCompilationSeconds(), 1.5);
        EXPECT_EQ(result.timings()->audioLoadingSeconds(), 0.0);
        EXPECT_GT(result.timings()->segmentationSeconds(), 0.0);
    }
}

TEST(DiarizerManager, NeedsItsModelsAndExtractor) {
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    // Both thresholds derive from the default of 0.7 and are in place before initialize() is
    // called.
    EXPECT_EQ(manager.speakerManager().speakerThreshold, 0.7F * 1.2F);
    EXPECT_EQ(manager.speakerManager().embeddingThreshold, 0.7F * 0.8F);
    const auto expectNotInitialized = [](auto &&call) {
        try {
            call();
            // FAIL returns from the lambda only, so the calls that follow are still tried.
            FAIL() << "expected notInitialized";
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.kind(), DiarizerErrorCode::notInitialized);
            EXPECT_STREQ(error.what(), "Diarization system not initialized. Call initialize() first.");
        }
    };
    const std::vector<float> samples(160000, 0.1F);
    expectNotInitialized([&] { manager.performCompleteDiarization(samples); });
    expectNotInitialized([&] { manager.extractSpeakerEmbedding(samples); });

    Harness harness({classes({{1, 200}})});
    EXPECT_TRUE(harness.manager.isAvailable());
    harness.manager.cleanup();
    EXPECT_FALSE(harness.manager.isAvailable());
    // cleanup() lets go of the models but keeps the extractor, so the error below is due to the
    // missing models.
    EXPECT_NE(harness.manager.embeddingExtractor(), nullptr);
    expectNotInitialized([&] { harness.manager.performCompleteDiarization(samples); });

    // Without an extractor the first chunk fails after its segmentation ran.
    Harness withoutExtractor({classes({{1, 200}})});
    withoutExtractor.manager.setEmbeddingExtractor(nullptr);
    expectNotInitialized([&] { withoutExtractor.manager.performCompleteDiarization(samples); });
    EXPECT_EQ(withoutExtractor.segmentation->calls().size(), 1U);
}

TEST(DiarizerManager, AFailingChunkEndsTheCallButKeepsEarlierSpeakers) {
    Harness harness({classes({{1, 200}})});
    const auto failing = std::make_shared<ScriptedModel>(
        [](const ScriptedModel::Values &, std::size_t call) {
            // The second chunk, at 10 s. The first has by then been segmented and its speaker
            // enrolled.
            if (call == 1)
                throw std::runtime_error("prediction failed");
            std::vector<float> scores(frames * 7, 0.0F);
            for (std::size_t frame = 0; frame < frames; ++frame)
                scores[frame * 7 + 1] = 1.0F;
            return ScriptedModel::Features{{"segments", arrayOf({1, frames, 7}, scores)}};
        },
        segmentationDescription());
    // Initializing again replaces the models, and the new segmentation model counts its calls from
    // 0.
    harness.manager.initialize(DiarizerModels(failing, harness.embedding, 0.0));
    // The model's own exception reaches the caller, and no result is returned for the first chunk.
    EXPECT_THROW(harness.manager.performCompleteDiarization(std::vector<float>(25 * 16000, 0.1F)), std::runtime_error);
    // Speakers are stored chunk by chunk and not rolled back on failure.
    EXPECT_EQ(harness.manager.speakerManager().speakerIds(), std::vector<std::string>{"1"});
}

TEST(DiarizerManager, KeepsSpeakerIdentitiesAcrossCalls) {
    Harness harness({classes({{1, 200}})});
    harness.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F));
    // The same vector comes back in the second call and matches the stored speaker. A manager that
    // cleared its speakers per call would also answer "1" here, with a count of 1.
    const auto again = harness.manager.performCompleteDiarization(std::vector<float>(160000, 0.1F));
    ASSERT_EQ(again.segments().size(), 1U);
    EXPECT_EQ(again.segments()[0].speakerId(), "1");
    EXPECT_EQ(harness.manager.speakerManager().speakerCount(), 1U);
}

TEST(DiarizerManager, EmbedsAWholeSampleWithOneFullMask) {
    // The script is all silence, yet an embedding is expected: the mask for a whole sample does
    // not depend on detected speech.
    Harness harness({classes({})});
    const auto embedding = harness.manager.extractSpeakerEmbedding(std::vector<float>(48000, 0.1F));
    EXPECT_EQ(embedding, std::vector<float>(256, 1.0F));
    const auto calls = harness.embedding->calls();
    ASSERT_EQ(calls.size(), 1U);
    // 48,000 samples cover 177 of the 589 frames; those ones repeat to fill the mask.
    const std::vector<float> mask(calls[0].at("mask").begin(), calls[0].at("mask").begin() + frames);
    EXPECT_EQ(mask, std::vector<float>(frames, 1.0F));

    // No description is given, so there is no output shape from which to take the length of the
    // mask.
    const auto undescribed = std::make_shared<ScriptedModel>(
        [](const ScriptedModel::Values &, std::size_t) { return ScriptedModel::Features{}; });
    harness.manager.initialize(DiarizerModels(undescribed, harness.embedding, 0.0));
    try {
        harness.manager.extractSpeakerEmbedding(std::vector<float>(48000, 0.1F));
        FAIL() << "expected a failure";
    } catch (const DiarizerError &error) {
        EXPECT_STREQ(error.what(), "Processing failed: Cannot determine segmentation frame count from model output shape");
    }
}

} // namespace
} // namespace sonvale
