/*
 * Runs the offline segmentation stage against a scripted fake model, so that both the windows it
 * sends and the chunks it returns can be compared exactly. A typical test builds ramp audio,
 * passes it with a model and a config to process, then checks the output against the calls the
 * fake recorded. The first recorded call of a run is the warm-up, so real batches start at index
 * 1. With the small config a window starts every 20 samples, so the window count is the sample
 * total divided by 20, rounded up. Further tests cover refused input, halting, cancellation and
 * the logged statistics.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "support/ScriptedModel.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "platform/core/CancellationToken.hpp"

#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;
using Arrays = ScriptedModel::Arrays;
using ::testing::HasSubstr;

// Frames per window in the scripts that use silentFrames. A 1 s window split into 4 frames gives
// the frame duration of 0.25 s that the first test expects.
constexpr std::int64_t kFrames = 4;
constexpr std::int64_t kClasses = 7;

// 1 s windows at 100 Hz: 100-sample windows every 20 samples, small enough to check every sample.
OfflineDiarizerConfig smallConfig() {
    // The step is not set here but follows from the preset as a fifth of the window: 2 s for the
    // preset's 10 s, and 0.2 s or 20 samples here. Changing that ratio in the preset would shift
    // the offsets and window counts expected below.
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = 100;
    return config;
}

// Sample i holds i + 1, so a value tells which sample it came from and real audio is never
// confused with zero padding. Float32 holds whole numbers exactly up to 2^24, far above the 160000
// samples of the longest ramp here, so exact comparison is valid.
std::vector<float> rampSamples(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::iota(samples.begin(), samples.end(), 1.0F);
    return samples;
}

// Answers every window with the same frame scores.
ScriptedModel::Script constantScores(std::vector<std::vector<float>> frameScores, std::string output = "segments") {
    // The closure owns its copy of the scores, because the model calls it long after this function
    // has returned. There must be at least one row, since front() on an empty vector is undefined,
    // and the rows must be equally long, since the first one sets the class count.
    return [frameScores = std::move(frameScores), output](const Arrays &inputs, std::size_t) {
        // The batch size is read from the input, so one script serves the one-window warm-up, a
        // full batch and a partial batch alike.
        const auto windows = inputs.at("audio").shape()[0];
        const auto frames = static_cast<std::int64_t>(frameScores.size());
        const auto classes = static_cast<std::int64_t>(frameScores.front().size());
        std::vector<float> values;
        for (std::int64_t b = 0; b < windows; ++b)
            for (const auto &row : frameScores)
                values.insert(values.end(), row.begin(), row.end());
        // Values are laid out window by window, then frame by frame, which is the row-major order
        // of the shape [windows, frames, classes].
        return Arrays{{output, ScriptedModel::floats({windows, frames, classes}, values)}};
    };
}

std::shared_ptr<ScriptedModel> segmentationModel(ScriptedModel::Script script) {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, std::move(script));
}

// Class 0, the class without speakers, leads by 5 in each frame, so the decoded weights are zero
// for all three speakers.
std::vector<std::vector<float>> silentFrames() {
    return std::vector<std::vector<float>>(kFrames, std::vector<float>{5, 0, 0, 0, 0, 0, 0});
}

// A source that counts how often it is asked, to prove refused runs never touch the audio.
struct CountingSource : ArrayAudioSampleSource {
    using ArrayAudioSampleSource::ArrayAudioSampleSource;
    // Mutable because the overrides below are const. Asking for the length counts as a read just
    // like copying samples, so a value of 0 means that the source was not consulted through either
    // method.
    mutable int reads = 0;
    std::int64_t sampleCount() const override {
        ++reads;
        return ArrayAudioSampleSource::sampleCount();
    }
    void copySamples(float *destination, std::int64_t offset, std::int64_t count) const override {
        ++reads;
        ArrayAudioSampleSource::copySamples(destination, offset, count);
    }
};

// Checks the window grid and the padding sample by sample. With 21 samples a second window starts
// at sample 20, holding the value 21 and then 99 zeros; with 20 samples that window would hold no
// audio and is not made.
TEST(OfflineSegmentationProcessor, WindowsStartEveryStepAndHoldTheirSamplesFollowedByZeros) {
    struct Case {
        std::int64_t totalSamples;
        std::vector<double> offsets;
    };
    // One sample; exactly one step; a count that ends inside the last window.
    for (const auto &[total, offsets] :
         {Case{1, {0.0}}, Case{20, {0.0}}, Case{21, {0.0, 0.2}}, Case{130, {0.0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2}}}) {
        const auto samples = rampSamples(total);
        auto model = segmentationModel(constantScores(silentFrames()));
        const auto output =
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), *model, smallConfig());
        // The comparison is exact, so the way an offset is computed matters: 3 * 0.2 is
        // 0.6000000000000001 in double, while 60.0 / 100 gives the 0.6 listed here.
        EXPECT_EQ(output.chunkOffsets, offsets) << total;
        EXPECT_EQ(output.numChunks, static_cast<std::int64_t>(offsets.size()));
        EXPECT_EQ(output.numFrames, kFrames);
        EXPECT_EQ(output.numSpeakers, 3);
        EXPECT_DOUBLE_EQ(output.frameDuration, 0.25);

        const auto calls = model->calls();
        // At most 7 windows occur in these cases, which fits one batch. The assertion must stop
        // the test on failure because the lines below index into calls.
        ASSERT_EQ(calls.size(), 2U) << "warm-up and one batch";
        EXPECT_EQ(calls[0].values.at("audio"), std::vector<float>(100, 0.0F)) << "the warm-up input is silence";
        const auto &rows = calls[1].values.at("audio");
        ASSERT_EQ(rows.size(), offsets.size() * 100);
        for (std::size_t w = 0; w < offsets.size(); ++w) {
            for (std::int64_t i = 0; i < 100; ++i) {
                // Window w starts at sample w * 20. For 130 samples, window 2 covers samples 40 to
                // 139: its first 90 entries are 41 to 130 and the last 10 are zeros.
                const std::int64_t sample = static_cast<std::int64_t>(w) * 20 + i;
                const float expected = sample < total ? static_cast<float>(sample + 1) : 0.0F;
                ASSERT_EQ(rows[w * 100 + static_cast<std::size_t>(i)], expected)
                    << total << " window " << w << " @" << i;
            }
        }
    }
}

// The same grid at the preset's real size: 160000 samples are 10 s, and a step of 2 s gives starts
// up to 8 s. A window at 10 s would begin past the last sample.
TEST(OfflineSegmentationProcessor, CommunityPresetCutsTenSecondsOfAudioIntoFiveWindows) {
    auto model = segmentationModel(constantScores(silentFrames()));
    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(rampSamples(160000)), *model,
                                                               OfflineDiarizerConfig::defaultConfig());
    EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8}));
    // calls() returns a copy of the record, so the row data is copied out of that temporary here;
    // a reference into it would dangle after this statement.
    const auto rows = model->calls()[1].values.at("audio");
    ASSERT_EQ(rows.size(), 5U * 160000);
    // The window at 8 s: 2 s of audio, then 8 s of zeros.
    EXPECT_EQ(rows[4 * 160000], 128001.0F);
    // The window starts at sample 128000, so entry 31999 is sample 159999, the last one, with the
    // value 160000. The next entry is the first of the padding.
    EXPECT_EQ(rows[4 * 160000 + 31999], 160000.0F);
    EXPECT_EQ(rows[4 * 160000 + 32000], 0.0F);
    EXPECT_EQ(rows.back(), 0.0F);
}

// The count of 32 * 20 + 1 = 641 samples is the smallest that needs a 33rd window, so the second
// batch holds a single window with a single real sample.
TEST(OfflineSegmentationProcessor, ThirtyThreeWindowsGoOutAsBatchesOf32And1InPooledArrays) {
    const auto samples = rampSamples(32 * 20 + 1);
    auto model = segmentationModel(constantScores(silentFrames()));
    // Both runs go through this one processor, since the storage checks below compare arrays of
    // the second run with those of the first.
    const OfflineSegmentationProcessor processor;
    processor.process(ArrayAudioSampleSource(samples), *model, smallConfig());
    processor.process(ArrayAudioSampleSource(samples), *model, smallConfig());

    const auto calls = model->calls();
    // Each run makes three calls: warm-up, 32 windows, one window. Calls 0 to 2 belong to the
    // first run and calls 3 to 5 to the second.
    ASSERT_EQ(calls.size(), 6U);
    EXPECT_EQ(model->shapesOf("audio"),
              (std::vector<std::vector<std::int64_t>>{
                  {1, 1, 100}, {32, 1, 100}, {1, 1, 100}, {1, 1, 100}, {32, 1, 100}, {1, 1, 100}}));
    // The shift read goes on across the batch boundary: window 32 starts at sample 640.
    EXPECT_EQ(calls[2].values.at("audio")[0], 641.0F);
    // Sample 641 is past the end. The check reads the values copied at call time, because the
    // input array itself shares storage with a later call and may have been refilled.
    EXPECT_EQ(calls[2].values.at("audio")[1], 0.0F);
    // Each shape has its own named array, reused by the next run; the warm-up array is not the
    // one-window batch array although both are [1, 1, 100].
    const auto storage = [&](std::size_t call) { return calls[call].inputs.at("audio"); };
    EXPECT_TRUE(storage(4).sharesStorageWith(storage(1)));
    EXPECT_TRUE(storage(5).sharesStorageWith(storage(2)));
    EXPECT_TRUE(storage(3).sharesStorageWith(storage(0)));
    EXPECT_FALSE(storage(0).sharesStorageWith(storage(2)));
}

// Each case is one frame of a single window, so the frame count here is 6. The winner's index
// selects a set of speakers: class 0 is nobody, 1 and 2 are the first and second speaker alone, 5
// is the first and third, and 6 is the second and third.
TEST(OfflineSegmentationProcessor, DecodesEachFrameFromItsWinningPowersetClass) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> scores;
        std::vector<float> weights;
    };
    const std::vector<Case> cases{
        {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}}, {{0, 3, 0, 0, 3, 0, 0}, {1, 0, 0}}, // a tie between 1 and 4 goes to 1
        {{0, 0, 0, 0, 0, 0, 4}, {0, 1, 1}}, {{-9, -9, -9, -9, -9, -9, -1}, {0, 1, 1}},      // raw logits, all negative
        {{0, 0, 0, 0, 0, 2, 0}, {1, 0, 1}}, {{nan, nan, 1, nan, nan, nan, nan}, {0, 1, 0}}, // NaN never wins
    };
    std::vector<std::vector<float>> frames;
    for (const auto &c : cases)
        frames.push_back(c.scores);

    auto model = segmentationModel(constantScores(frames));
    // Ten samples are less than one step, so there is exactly one window and its frame f
    // corresponds to case f.
    const auto output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(rampSamples(10)), *model, smallConfig());
    ASSERT_EQ(output.speakerWeights.size(), 1U);
    for (std::size_t f = 0; f < cases.size(); ++f) {
        EXPECT_EQ(output.speakerWeights[0].rowVector(f), cases[f].weights) << "frame " << f;
        // The check relies on the NaN case being last in the list; a case added after it would
        // make the sum of the NaN row fail.
        if (f == cases.size() - 1)
            continue; // NaN rows have no distribution
        // Exponentiated log probabilities of a frame must add up to 1 whatever the scale of the
        // raw scores. This shows that scores such as -9 and -1 were normalised and not passed
        // through.
        double total = 0;
        for (float logProb : output.logProbs[0][f])
            total += std::exp(static_cast<double>(logProb));
        EXPECT_NEAR(total, 1.0, 1e-5) << "frame " << f;
    }
}

// Class 8 wins the first frame, but the valid powerset indices end at 7, so it is clamped to entry
// 7, which means all three speakers. The second frame has an ordinary winner and must decode as
// usual in the same output.
TEST(OfflineSegmentationProcessor, ClassesBeyondThePowersetAreLoggedPerBatchAndClampedToAllSpeakers) {
    testing::LogCapture logs;
    auto model = segmentationModel(constantScores({{0, 0, 0, 0, 0, 0, 0, 0, 6}, {6, 0, 0, 0, 0, 0, 0, 0, 0}}));
    const auto output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(rampSamples(33 * 20)), *model, smallConfig());
    // Index 32 is the only window of the second batch, so this also shows that clamping works
    // beyond the first batch.
    EXPECT_EQ(output.speakerWeights[32].rowVector(0), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(output.speakerWeights[32].rowVector(1), (std::vector<float>{0, 0, 0}));
    const auto messages = logs.messages();
    // The 33 windows make two batches and hence two messages. The warm-up gets the same 9-class
    // answer but adds no third one.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Segmentation model returned 9 classes but only 8 powerset entries available"),
              2);
}

// Halting ends the callbacks, not the computation. The handler runs for windows 0 to 3, while all
// 10 windows of the 200 samples still appear in the output.
TEST(OfflineSegmentationProcessor, HaltStopsTheHandlerButEveryWindowIsStillReturned) {
    std::vector<std::int64_t> seen;
    auto model = segmentationModel(constantScores(silentFrames()));
    const auto output = OfflineSegmentationProcessor().process(
        ArrayAudioSampleSource(rampSamples(200)), *model, smallConfig(), [&](const SegmentationChunk &chunk) {
            seen.push_back(chunk.chunkIndex);
            // The expected value is itself a rounded product, such as 3 * 0.2, so this compares
            // within a few units in the last place and not exactly.
            EXPECT_DOUBLE_EQ(chunk.chunkOffsetSeconds, 0.2 * static_cast<double>(chunk.chunkIndex));
            return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::halt : SegmentationChunkContinuation::proceed;
        });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(output.numChunks, 10);
    EXPECT_EQ(output.speakerWeights.size(), 10U);
    EXPECT_EQ(output.logProbs.size(), 10U);
}

// Dropping affects just the stored log probabilities. Weights, offsets and counts must equal those
// of a run that keeps them, and the handler must receive 10 windows of 4 rows, 40 in all.
TEST(OfflineSegmentationProcessor, DroppedLogProbabilitiesStillReachTheHandlerButAreNotKept) {
    auto model = segmentationModel(constantScores(silentFrames()));
    const ArrayAudioSampleSource source(rampSamples(200));
    const auto kept = OfflineSegmentationProcessor().process(source, *model, smallConfig());
    std::size_t handedRows = 0;
    const auto dropped = OfflineSegmentationProcessor().process(
        source, *model, smallConfig(),
        [&](const SegmentationChunk &chunk) {
            handedRows += chunk.logProbs.size();
            return SegmentationChunkContinuation::proceed;
        },
        {}, OfflineSegmentationProcessor::LogProbabilities::dropped);
    EXPECT_EQ(dropped.numChunks, kept.numChunks);
    EXPECT_EQ(dropped.speakerWeights, kept.speakerWeights);
    EXPECT_EQ(dropped.chunkOffsets, kept.chunkOffsets);
    EXPECT_TRUE(dropped.logProbs.empty());
    EXPECT_EQ(handedRows, static_cast<std::size_t>(kept.numChunks * kept.numFrames));
}

// The output array is found under differing names, including one with no special meaning, and its
// elements are read through their own type. A rank 2 output has no batch dimension and stands for
// one window, which is why the audio is just 5 samples long.
TEST(OfflineSegmentationProcessor, ReadsOutputsOfAnyElementTypeAndRankTwo) {
    struct Case {
        const char *name;
        MLMultiArrayDataType type;
        bool rankTwo;
    };
    for (const auto &c :
         {Case{"log_probs", MLMultiArrayDataType::float64, false}, Case{"other", MLMultiArrayDataType::float16, false},
          Case{"segments", MLMultiArrayDataType::float32, true}}) {
        auto model = segmentationModel([&](const Arrays &inputs, std::size_t) {
            const auto windows = inputs.at("audio").shape()[0];
            std::vector<float> values;
            for (std::int64_t b = 0; b < windows; ++b)
                values.insert(values.end(), {0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0});
            auto shape = c.rankTwo ? std::vector<std::int64_t>{2, 7} : std::vector<std::int64_t>{windows, 2, 7};
            return Arrays{{c.name, ScriptedModel::floats(shape, values, c.type)}};
        });
        const auto output =
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource(rampSamples(5)), *model, smallConfig());
        ASSERT_EQ(output.speakerWeights.size(), 1U) << c.name;
        EXPECT_EQ(output.speakerWeights[0], FrameMatrix::fromRows({{0, 1, 1}, {1, 0, 0}})) << c.name;
        // Class 6 scores 2 and the six others 0, so its log-softmax is 2 - ln(6 + e^2), about
        // -0.594. The tolerance of 1e-3 leaves room for the float16 case.
        EXPECT_NEAR(output.logProbs[0][0][6], 2.0F - std::log(6.0F + std::exp(2.0F)), 1e-3) << c.name;
    }
}

// Each script returns an output that cannot be matched to the windows. The stage must report it as
// processingFailed with the exact message, before the handler has seen any window. The 60-sample
// cases have three windows, and a rank 2 output counts as one row.
TEST(OfflineSegmentationProcessor, RefusesBrokenOutputsWithTheStageError) {
    struct Case {
        const char *label;
        std::int64_t totalSamples;
        ScriptedModel::Script script;
        std::string message;
    };
    const std::vector<Case> cases{
        {"rank 4", 5,
         [](const Arrays &, std::size_t) {
             return Arrays{{"segments", MLMultiArray({1, 2, 3, 4}, MLMultiArrayDataType::float32)}};
         },
         "Unexpected segmentation output shape [1, 2, 3, 4]"},
        {"no array", 5, [](const Arrays &, std::size_t) { return Arrays{}; },
         "Segmentation model missing expected multiarray output. Available: []"},
        {"fewer rows than windows", 60,
         [](const Arrays &, std::size_t) {
             return Arrays{{"segments", MLMultiArray({2, 4, 7}, MLMultiArrayDataType::float32)}};
         },
         "Segmentation model returned 2 output rows for 3 windows"},
        {"rank 2 for a batch", 60,
         [](const Arrays &, std::size_t) {
             return Arrays{{"segments", MLMultiArray({4, 7}, MLMultiArrayDataType::float32)}};
         },
         "Segmentation model returned 1 output rows for 3 windows"},
    };
    for (const auto &c : cases) {
        int handled = 0;
        auto model = segmentationModel(c.script);
        // A try block is used in place of EXPECT_THROW because the kind and the message are
        // inspected; ADD_FAILURE covers the path where nothing is thrown.
        try {
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource(rampSamples(c.totalSamples)), *model,
                                                   smallConfig(), [&](const SegmentationChunk &) {
                                                       ++handled;
                                                       return SegmentationChunkContinuation::proceed;
                                                   });
            ADD_FAILURE() << c.label << " did not fail";
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed) << c.label;
            EXPECT_EQ(error.message(), c.message) << c.label;
        }
        EXPECT_EQ(handled, 0) << c.label;
    }
}

// Validation has a fixed order: the window length is checked before the source is touched, and the
// audio length before the model runs, even for the warm-up. Hence a bad window allows 0 reads, and
// empty audio exactly one, the question for its length.
TEST(OfflineSegmentationProcessor, RefusesEmptyAudioAndUnusableWindowLengthsBeforeAnyModelRun) {
    struct Case {
        double windowSeconds;
        std::int64_t totalSamples;
        OfflineDiarizationError::Kind kind;
        int readsAllowed;
    };
    // At 100 Hz this would be 1e302 samples, far beyond a 64-bit integer, and converting such a
    // double to an integer is undefined. At the other end, 0.001 s is a tenth of a sample, too
    // short for a window.
    const double huge = 1e300;
    for (const auto &c : {Case{10.0, 0, OfflineDiarizationError::Kind::noSpeechDetected, 1},
                          Case{0.0, 100, OfflineDiarizationError::Kind::invalidConfiguration, 0},
                          Case{0.001, 100, OfflineDiarizationError::Kind::invalidConfiguration, 0},
                          Case{std::nan(""), 100, OfflineDiarizationError::Kind::invalidConfiguration, 0},
                          Case{huge, 100, OfflineDiarizationError::Kind::invalidConfiguration, 0},
                          Case{-1.0, 100, OfflineDiarizationError::Kind::invalidConfiguration, 0}}) {
        auto config = smallConfig();
        config.segmentation.windowDurationSeconds = c.windowSeconds;
        auto model = segmentationModel(constantScores(silentFrames()));
        const CountingSource source(rampSamples(c.totalSamples));
        bool handled = false;
        try {
            OfflineSegmentationProcessor().process(source, *model, config, [&](const SegmentationChunk &) {
                handled = true;
                return SegmentationChunkContinuation::proceed;
            });
            ADD_FAILURE() << c.windowSeconds << " did not fail";
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.windowSeconds;
        }
        EXPECT_TRUE(model->calls().empty()) << c.windowSeconds;
        // The count must match exactly, so an additional length query or a sample copy on a
        // refused run fails the test.
        EXPECT_EQ(source.reads, c.readsAllowed) << c.windowSeconds;
        EXPECT_FALSE(handled);
    }
    try {
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}),
                                               *segmentationModel(constantScores(silentFrames())), smallConfig());
    } catch (const OfflineDiarizationError &error) {
        EXPECT_STREQ(error.what(), "No speech detected in audio");
    }
}

// The 800 samples give 40 windows, sent as 32 and 8. Cancelling at window 3 does not interrupt the
// first batch, so the handler still gets windows up to 31. Unlike a halt, cancellation throws and
// returns no output.
TEST(OfflineSegmentationProcessor, CancellationEndsTheRunAfterTheCurrentBatch) {
    platform::CancellationSource cancellation;
    auto model = segmentationModel(constantScores(silentFrames()));
    std::int64_t lastSeen = -1;
    EXPECT_THROW(OfflineSegmentationProcessor().process(
                     ArrayAudioSampleSource(rampSamples(40 * 20)), *model, smallConfig(),
                     [&](const SegmentationChunk &chunk) {
                         lastSeen = chunk.chunkIndex;
                         if (chunk.chunkIndex == 3)
                             cancellation.cancel();
                         return SegmentationChunkContinuation::proceed;
                     },
                     cancellation.token()),
                 platform::CancellationError);
    EXPECT_EQ(lastSeen, 31) << "the batch in hand is finished";
    // The two calls are the warm-up and the first batch.
    EXPECT_EQ(model->calls().size(), 2U) << "no second batch is predicted";
}

TEST(OfflineSegmentationProcessor, AFailedWarmupIsOnlyLogged) {
    testing::LogCapture logs;
    auto scores = constantScores(silentFrames());
    // Call 0 is the warm-up. The fake records a call before running its script, so the throwing
    // call is counted and the real batch arrives as call 1. The wrapper holds scores by reference,
    // so scores must outlive the model's use.
    auto model = segmentationModel([&](const Arrays &inputs, std::size_t call) {
        if (call == 0)
            throw std::runtime_error("cold model");
        return scores(inputs, call);
    });
    const auto output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(rampSamples(5)), *model, smallConfig());
    EXPECT_EQ(output.numChunks, 1);
    EXPECT_TRUE(logs.contains("Segmentation warmup skipped due to error: cold model"));
}

// The 40 samples make two windows of 4 frames, of which two each are speech: 4 of 8 frames, or 4 *
// 0.25 = 1.0 s. A winning score of 9 against six zeros has the probability e^9 / (e^9 + 6), about
// 0.9993, which prints as 0.999 and passes even the 0.999 threshold.
TEST(OfflineSegmentationProcessor, SummarizesFramesAndLogsTheTimingLineAtDebugLevel) {
    testing::LogCapture logs;
    // Two speech frames won by class 1, two silent frames.
    auto model = segmentationModel(
        constantScores({{0, 9, 0, 0, 0, 0, 0}, {0, 9, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0, 0}}));
    ::testing::internal::CaptureStderr();
    OfflineSegmentationProcessor().process(ArrayAudioSampleSource(rampSamples(40)), *model, smallConfig());
    const std::string standardError = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(logs.contains("Offline segmentation: chunkSize=100, stepSize=20, totalSamples=40"));
    EXPECT_TRUE(logs.contains("Chunk 0 speaker frame counts: [2, 0, 0]"));
    EXPECT_TRUE(
        logs.contains("Segmentation histogram: speechFrames=4 totalFrames=8 speechRatio=0.500 avgNonSpeechProb=0.500"));
    EXPECT_TRUE(logs.contains("Segmentation mask speech frames = 4 / 8 (ratio=0.500, speechSeconds\u22481.0s)"));
    EXPECT_TRUE(logs.contains("Winning speaker probability stats: count=4, avg=0.999, min=0.999, max=0.999"));
    EXPECT_TRUE(
        logs.contains("Winning probability distribution \u22650.500:4, \u22650.700:4, \u22650.800:4, "
                      "\u22650.900:4, \u22650.950:4, \u22650.980:4, \u22650.990:4, \u22650.995:4, \u22650.999:4"));
    // The empty class has probability 1 / (e^9 + 6), about 0.0001, on speech frames, which rounds
    // to 0.000. Averaged with 0.9993 on the silent frames, it gives the 0.500 of the histogram
    // line.
    EXPECT_TRUE(logs.contains("Empty-class probability on speech frames: avg=0.000"));
    // The timings are a debug line of the logger; nothing is written to standard error beside it.
    EXPECT_THAT(logs.messages(), ::testing::Contains(::testing::MatchesRegex(
                                     "Segmentation timings: windows=2 prepareTotal=[0-9]+\\.[0-9]{2}ms "
                                     "\\(perWindow=[0-9]+\\.[0-9]{4}ms\\) predictionTotal=[0-9]+\\.[0-9]{2}ms "
                                     "\\(perWindow=[0-9]+\\.[0-9]{4}ms\\)")));
    EXPECT_EQ(standardError, "");
}

} // namespace
} // namespace sonvale
