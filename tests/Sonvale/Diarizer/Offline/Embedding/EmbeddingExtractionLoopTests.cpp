/*
 * Drives OfflineEmbeddingExtractor::extractEmbeddings with scripted models, over a finished
 * SegmentationOutput as well as a channel of chunks. Audio samples count up from 1, and the models
 * carry a window's first sample and the mask sum through to the record, which shows where an
 * embedding came from. The loop picks a mask per local speaker, runs FBank in batches, then the
 * embeddings of that batch, then PLDA. Call 0 of the FBank and embedding models is the warm-up, so
 * the runs for windows start at index 1.
 */
#include "Sonvale/Diarizer/Offline/Embedding/EmbeddingFakes.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"
#include "Sonvale/Diarizer/Offline/WeightInterpolation.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "platform/core/CancellationToken.hpp"

#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace sonvale {
namespace {

using testing::EmbeddingStack;
using Weights = FrameMatrix; // frame × local speaker

// 1 s windows at 100 Hz (100 samples) with 10 frames of 0.1 s; a clean mask needs 5 frames.
OfflineDiarizerConfig smallConfig() {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = 100;
    config.embedding.minSegmentDurationSeconds = 0.5;
    return config;
}

// Frames × 3 weights where speaker s is active on the frames listed for it.
Weights activity(std::int64_t frames, const std::vector<std::pair<std::int64_t, std::int64_t>> &spans) {
    // Ends are inclusive, and {-1, -1} leaves a speaker silent because its single step is negative
    // and skipped. There are three columns whatever the input, so spans may hold at most three
    // entries and end no later than frames - 1.
    std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0F));
    for (std::size_t s = 0; s < spans.size(); ++s)
        for (std::int64_t f = spans[s].first; f <= spans[s].second; ++f)
            if (f >= 0)
                weights[static_cast<std::size_t>(f)][s] = 1.0F;
    return FrameMatrix::fromRows(weights);
}

SegmentationOutput segmentation(std::vector<Weights> windows, std::vector<double> offsets, double frameDuration) {
    // Both counts are taken before windows is moved from. The frame count is that of the first
    // window, so a later window of another length, as in the resampling test, differs from it.
    const auto count = static_cast<std::int64_t>(windows.size());
    const auto frames = windows.empty() ? 0 : static_cast<std::int64_t>(windows.front().frames());
    return {{}, std::move(windows), count, frames, 3, std::move(offsets), frameDuration};
}

// Sample i holds i + 1, so a window that starts at sample s begins with s + 1, and a zero in its
// audio input can come only from padding. The largest value used, 1440000, is below 2^24, so
// floats hold it exactly.
std::vector<float> rampSamples(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i + 1);
    return samples;
}

std::vector<float> maskOf(const Weights &weights, std::size_t speaker) {
    std::vector<float> mask;
    for (std::size_t frame = 0; frame < weights.frames(); ++frame)
        mask.push_back(weights[frame][speaker]);
    return mask;
}

// The weights each embedding run after the warm-up was given. A batch's runs may go side by side, so
// their order says nothing; each record is checked against its own mask instead.
std::vector<std::vector<float>> weightsOfRuns(const std::vector<testing::ScriptedModel::Call> &calls) {
    std::vector<std::vector<float>> weights;
    for (std::size_t i = 1; i < calls.size(); ++i)
        weights.push_back(calls[i].values.at("weights"));
    return weights;
}

// A mask normally keeps just the frames where the speaker talks alone. In window 1 both speakers
// have 6 active frames but 4 clean ones, under the minimum of 5, so the full masks are used. In
// window 3 speakers 0 and 1 have no clean frame and get no record, although both are active for 5.
TEST(EmbeddingExtractionLoop, ChoosesCleanFallbackOrNoMaskPerLocalSpeaker) {
    testing::LogCapture logs;
    const std::vector<Weights> windows{
        activity(10, {{0, 9}, {-1, -1}, {-1, -1}}), // clean and long enough
        activity(10, {{0, 5}, {4, 9}, {-1, -1}}),   // clean parts too short: full masks are used
        activity(10, {{0, 8}, {9, 9}, {-1, -1}}),   // speaker 1 below 0.2 × frames
        activity(10, {{0, 4}, {0, 4}, {5, 9}}),     // speakers 0 and 1 only overlap each other
    };
    EmbeddingStack stack(smallConfig(), {1, 1, 100}, {1, 10});
    const auto records =
        stack.extractor.extractEmbeddings(rampSamples(400), segmentation(windows, {0.0, 1.0, 2.0, 3.0}, 0.1));

    struct Expected {
        std::int64_t chunk, speaker, startFrame, endFrame;
        std::vector<float> weights;
    };
    const std::vector<Expected> expected{
        {0, 0, 0, 9, maskOf(windows[0], 0)}, {1, 0, 0, 5, maskOf(windows[1], 0)}, {1, 1, 4, 9, maskOf(windows[1], 1)},
        {2, 0, 0, 8, maskOf(windows[2], 0)}, {3, 2, 5, 9, maskOf(windows[3], 2)},
    };
    ASSERT_EQ(records.size(), expected.size());
    const auto embeddingCalls = stack.embedding->calls();
    ASSERT_EQ(embeddingCalls.size(), expected.size() + 1) << "warm-up plus one run per record";
    std::vector<std::vector<float>> expectedWeights;
    for (const auto &record : expected)
        expectedWeights.push_back(record.weights);
    EXPECT_THAT(weightsOfRuns(embeddingCalls), ::testing::UnorderedElementsAreArray(expectedWeights));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto &record = records[i];
        EXPECT_EQ(record.chunkIndex, expected[i].chunk) << i;
        EXPECT_EQ(record.speakerIndex, expected[i].speaker) << i;
        EXPECT_EQ(record.startFrame, expected[i].startFrame) << i;
        EXPECT_EQ(record.endFrame, expected[i].endFrame) << i;
        EXPECT_EQ(record.frameWeights, expected[i].weights) << i;
        EXPECT_DOUBLE_EQ(record.startTime, static_cast<double>(record.chunkIndex) + 0.1 * record.startFrame) << i;
        // endFrame is the last active frame, so the time runs to the end of that frame: speaker 1
        // of window 1, frames 4 to 9, spans 1.4 s to 2.0 s.
        EXPECT_DOUBLE_EQ(record.endTime, static_cast<double>(record.chunkIndex) + 0.1 * (record.endFrame + 1)) << i;
        // The embedding was made from its own window's FBank output, and rho is its PLDA projection.
        EXPECT_EQ(record.embedding256[0], static_cast<float>(record.chunkIndex * 100 + 1)) << i;
        ASSERT_EQ(record.rho128.size(), 128U);
        EXPECT_EQ(record.rho128[1], static_cast<double>(record.embedding256[1])) << i;
    }
    // Mean of the five chosen masks: (10 + 6 + 6 + 9 + 5) / 5 = 7.2. Four windows of three local
    // speakers make 12 candidates, and 12 - 5 leaves 7 empty.
    EXPECT_TRUE(logs.contains("Embedding masks generated: 5 (meanActiveFrames=7.20, fallbackMasks=2, emptyMasks=7)"));
}

TEST(EmbeddingExtractionLoop, ResamplesWeightsOnlyWhenFrameCountsDiffer) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    EmbeddingStack stack(config, {1, 1, 160000}, {1, 589});
    const std::vector<Weights> windows{
        activity(589, {{0, 299}, {300, 416}, {417, 534}}), // 117 frames fall below 117.8, 118 do not
        activity(400, {{100, 199}}),
    };
    // The second window has 400 frames while the output states 589. Its 100 active frames are
    // above 0.2 × 400 = 80 but would be below 117.8, so the floor follows the window's own length.
    auto output = segmentation(windows, {0.0, 4.0}, 0.02);
    const auto records = stack.extractor.extractEmbeddings(rampSamples(160000), output);

    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].speakerIndex, 0);
    EXPECT_EQ(records[1].speakerIndex, 2);
    const WeightInterpolation::InterpolationCoefficients stretch(400, 589);
    EXPECT_THAT(weightsOfRuns(stack.embedding->calls()),
                ::testing::UnorderedElementsAre(maskOf(windows[0], 0), maskOf(windows[0], 2),
                                                stretch.interpolate(maskOf(windows[1], 0))));
    EXPECT_EQ(records[2].frameWeights.size(), 400U) << "records keep the mask before resampling";
    // Frames 100 to 199 at 0.02 s, shifted by the 4.0 s offset: 4 + 100 × 0.02 = 6 and 4 + 200 ×
    // 0.02 = 8. The window's own 400 frames set the times, not the 589 of the model.
    EXPECT_DOUBLE_EQ(records[2].startTime, 6.0);
    EXPECT_DOUBLE_EQ(records[2].endTime, 8.0);
}

TEST(EmbeddingExtractionLoop, FortyFiveWindowsRunFbankInBatchesOf32And13) {
    testing::LogCapture logs;
    const auto config = OfflineDiarizerConfig::defaultConfig();
    EmbeddingStack stack(config, {1, 1, 160000}, {1, 589});
    std::vector<Weights> windows(45, activity(589, {{0, 588}}));
    std::vector<double> offsets;
    for (int k = 0; k < 45; ++k)
        offsets.push_back(2.0 * k);
    ::testing::internal::CaptureStderr();
    const auto records =
        stack.extractor.extractEmbeddings(rampSamples(90 * 16000), segmentation(windows, offsets, 0.0));
    // Ends the capture before the first assertion, since an ASSERT that returned early would leave
    // standard error captured for the tests that follow.
    const std::string standardError = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(records.size(), 45U);
    EXPECT_DOUBLE_EQ(records[44].endTime, 88.0 + 10.0) << "frame duration 0 becomes window / frames";
    // A batch's embeddings may be computed side by side; each record still carries its own window's.
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].chunkIndex, static_cast<std::int64_t>(k));
        EXPECT_EQ(records[k].embedding256[0], static_cast<float>(32000 * k + 1)) << k;
    }
    // Sequence: 32 FBank runs, their 32 embeddings, then the last 13 FBank runs.
    const auto fbankCalls = stack.fbank->calls();
    const auto embeddingCalls = stack.embedding->calls();
    ASSERT_EQ(fbankCalls.size(), 46U);
    ASSERT_EQ(embeddingCalls.size(), 46U);
    // With the warm-up at index 0, calls 1 to 32 are the first batch and 33 to 45 the second.
    // Comparing sequence across models needs one numbering shared by them. The comparisons pin
    // that embeddings wait for their whole FBank batch and that the next batch waits for those
    // embeddings.
    EXPECT_LT(fbankCalls[32].sequence, embeddingCalls[1].sequence);
    EXPECT_GT(fbankCalls[33].sequence, embeddingCalls[32].sequence);
    EXPECT_LT(fbankCalls[45].sequence, embeddingCalls[33].sequence);
    // A one-row run precedes each batch, so two batches show up as four runs here, while the
    // timing line below counts plda=2.
    EXPECT_EQ(stack.plda->shapesOf("embeddings"),
              (std::vector<std::vector<std::int64_t>>{{1, 256}, {32, 256}, {1, 256}, {13, 256}}));
    // The last window starts at 88 s of a 90 s recording: 2 s of audio, then zeros.
    EXPECT_EQ(fbankCalls[45].values.at("audio")[31999], 1440000.0F);
    EXPECT_EQ(fbankCalls[45].values.at("audio")[32000], 0.0F);
    // The timings are a debug line of the logger; nothing is written to standard error beside it.
    EXPECT_THAT(logs.messages(), ::testing::Contains(::testing::MatchesRegex(
                                     "Embedding timings: fbankTotal=[0-9.]+ms \\(perWindow=[0-9]+\\.[0-9]{3}ms\\), "
                                     "maskPrepTotal=.*batches\\(fbank=2, plda=2\\)")));
    EXPECT_EQ(standardError, "");
}

TEST(EmbeddingExtractionLoop, ReusesAnEmbeddingForASimilarMaskWithinOneFbankBatch) {
    testing::LogCapture logs;
    auto config = smallConfig();
    // Windows 0 to 2 share a batch and window 3 opens the next. Reuse is limited to one batch and
    // to the same local speaker.
    config.embedding.batchSize = 3;
    config.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(0.9F);
    EmbeddingStack stack(config, {1, 1, 100}, {1, 10});
    const std::vector<Weights> windows{activity(10, {{0, 9}}), activity(10, {{0, 8}}), activity(10, {{0, 2}, {5, 9}}),
                                       activity(10, {{0, 9}})};
    const auto records =
        stack.extractor.extractEmbeddings(rampSamples(400), segmentation(windows, {0.0, 1.0, 2.0, 3.0}, 0.1));

    ASSERT_EQ(records.size(), 5U);
    // The 9 shared frames of masks with 10 and 9 give 9 / √90 ≈ 0.949, above 0.9. The reused
    // embedding still starts with window 0's first sample, 1, rather than 101.
    EXPECT_EQ(records[1].embedding256, records[0].embedding256) << "cosine 0.95 reuses window 0's embedding";
    EXPECT_EQ(stack.embedding->calls().size(), 5U)
        << "warm-up, window 0, window 2's two speakers (cosine 0.55 and no cache), window 3 in a new FBank batch";
    // Window 3 has the same mask as window 0, cosine 1, yet gets its own embedding because the
    // earlier batch is finished: its first sample is 300 + 1.
    EXPECT_EQ(records[4].embedding256[0], 301.0F);
    EXPECT_TRUE(logs.containsFragment(", skipped=1/5"));
}

TEST(EmbeddingExtractionLoop, PassesOverWindowsPastTheEndAndCorrectsOffsets) {
    EmbeddingStack stack(smallConfig(), {1, 1, 100}, {1, 10});
    platform::Channel<SegmentationChunk> stream;
    const auto speaking = activity(10, {{0, 9}});
    stream.push({0, std::nan(""), 0.1, {}, speaking}); // non-finite offset: window seconds × index
    stream.push({1, 0.5, 0.1, {}, {}});                // no weights
    stream.push({2, 3.0, 0.1, {}, speaking});          // starts at the end of the recording
    stream.push({3, 2.5, 0.1, {}, speaking});          // reaches past it
    // Chunks are queued and the channel closed before the call, so one thread is enough; on an
    // open channel the loop would wait for more.
    stream.close();
    const auto records = stack.extractor.extractEmbeddings(ArrayAudioSampleSource(rampSamples(300)), stream);

    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].chunkIndex, 0);
    EXPECT_DOUBLE_EQ(records[0].startTime, 0.0);
    EXPECT_EQ(records[1].chunkIndex, 3);
    const auto fbankCalls = stack.fbank->calls();
    // Warm-up plus chunks 0 and 3: a chunk without weights or past the audio does not reach FBank.
    // Chunk 3 starts at sample 250, so 50 samples remain and the other 50 are zeros.
    ASSERT_EQ(fbankCalls.size(), 3U);
    const auto &lastWindow = fbankCalls[2].values.at("audio");
    EXPECT_EQ(lastWindow[0], 251.0F);
    EXPECT_EQ(lastWindow[49], 300.0F);
    EXPECT_EQ(lastWindow[50], 0.0F);
}

TEST(EmbeddingExtractionLoop, AnEmptyStreamOnlyWarmsUp) {
    testing::LogCapture logs;
    EmbeddingStack stack(smallConfig(), {1, 1, 100}, {1, 10});
    ::testing::internal::CaptureStderr();
    const auto records = stack.extractor.extractEmbeddings(rampSamples(100), segmentation({}, {}, 0.1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(stack.fbank->calls().size(), 1U);
    EXPECT_EQ(stack.embedding->calls().size(), 1U);
    EXPECT_TRUE(stack.plda->calls().empty());
    EXPECT_TRUE(logs.contains("Embedding extractor produced no valid speaker masks"));
    EXPECT_FALSE(logs.containsFragment("Embedding timings"));
}

TEST(EmbeddingExtractionLoop, CancellationOrAFailedStreamEndsTheLoopAtTheNextWindow) {
    EmbeddingStack stack(smallConfig(), {1, 1, 100}, {1, 10});
    const ArrayAudioSampleSource source(rampSamples(300));
    platform::Channel<SegmentationChunk> stream;
    platform::CancellationSource cancellation;
    stream.push({0, 0.0, 0.1, {}, activity(10, {{0, 9}})});
    std::exception_ptr failure;
    {
        // The jthread joins at the closing brace, so failure is written before the main thread
        // reads it. An exception leaving the thread function would call std::terminate, hence the
        // exception_ptr.
        std::jthread consumer([&] {
            try {
                stack.extractor.extractEmbeddings(source, stream, cancellation.token());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // The consumer waits for window 1, which never comes.
        while (stack.fbank->calls().empty())
            std::this_thread::yield();
        // The wait ends at the first recorded FBank run, which is the warm-up, so the cancel may
        // arrive before window 0 is handled. The expectations hold either way.
        cancellation.cancel();
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(platform::isCancellation(failure));
    EXPECT_TRUE(stack.plda->calls().empty()) << "queued work is dropped";

    platform::Channel<SegmentationChunk> failing;
    // Window 0 is already queued when the failure arrives. The caller gets the stored exception
    // with its type and message, not a partial result.
    failing.push({0, 0.0, 0.1, {}, activity(10, {{0, 9}})});
    failing.fail(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    try {
        stack.extractor.extractEmbeddings(source, failing);
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.message(), "segmentation broke");
    }
}

} // namespace
} // namespace sonvale
