/*
 * Runs the chunked transcription of long recordings against scripted models whose audio carries
 * frame numbers, so a test can tell which part of the recording a model call was given. Scripts
 * place words at recording frames, the processor cuts and joins the chunks, and the tests compare
 * the joined text, the model calls and the progress reports. A probe wrapped around the encoder
 * script adds random delays and counts overlapping calls, which shows whether the order of the
 * result depends on the order in which chunks finish. The last tests check the conversion of one
 * decode into tokens and the building of the worker pool.
 */
#include "../TDT/ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessorDecoding.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace sonvale {
namespace {

using testing::parakeet::EncoderCall;
using testing::parakeet::EncoderScript;
using testing::parakeet::frameStampedSamples;
using testing::parakeet::recordingFrameScript;
using testing::parakeet::scriptedParakeetSet;
using testing::parakeet::stampedFrame;
using testing::tdt::FrameScript;

// Words w1, w2, … every ten frames from frame 5, so several fall inside every chunk overlap.
std::map<int, FrameScript> wordsEveryTenFrames(int frames) {
    // Ids run from 1 to 63 and then start again at 1. For 750 frames that makes 75 words, and the
    // 64th, at frame 635, is w1 once more.
    std::map<int, FrameScript> words;
    for (int frame = 5, id = 1; frame < frames; frame += 10, id = id % 63 + 1)
        words.emplace(frame, FrameScript{{id}});
    return words;
}

// The map iterates by frame, so the words come out in recording order. Only the first token of
// each script is used, and a script must have one.
std::string textOf(const std::map<int, FrameScript> &words) {
    std::string text;
    for (const auto &[frame, script] : words)
        text += (text.empty() ? "w" : " w") + std::to_string(script.tokens.front());
    return text;
}

ChunkProcessor processorOver(const std::vector<float> &samples) {
    const auto total = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(samples), total, AppLogger("ChunkProcessor"),
                          2.0, 1280, 0);
}

// Counts encoder calls running at the same time, each taking a random few milliseconds.
struct LatencyProbe {
    std::atomic<int> running{0};
    // Highest value `running` has reached, the figure compared with the configured concurrency.
    std::atomic<int> mostRunning{0};
    std::atomic<int> finished{0};
    // Guards `random`, since a standard generator may not be used from several threads at once.
    std::mutex mutex;
    // The fixed seed repeats the sequence of delays, although which call draws which delay still
    // depends on scheduling.
    std::mt19937 random{7};

    // The returned script keeps a pointer to this probe, so the probe must outlive the models that
    // hold the script. The tests declare it before the set for that reason.
    EncoderScript around(EncoderScript script) {
        return [this, script](const EncoderCall &call) {
            const int now = ++running;
            int seen = mostRunning.load();
            // A failed exchange loads the current peak into `seen`, so the loop ends as soon as
            // this call's count is stored or another thread has recorded one at least as high.
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
            }
            int delay = 0;
            {
                // The lock covers only the draw. Holding it during the sleep would keep the calls
                // from overlapping.
                std::lock_guard lock(mutex);
                delay = static_cast<int>(random() % 4);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // The destructor runs after the script has returned or thrown, so a failing encoder
            // call is counted as finished too and does not leave `running` too high.
            struct Leave {
                std::atomic<int> &running;
                std::atomic<int> &finished;
                ~Leave() {
                    ++finished;
                    --running;
                }
            } leave{running, finished};
            return script(call);
        };
    }
};

TEST(ChunkTranscription, WordsAcrossEverySeamComeOutOnceInOrderWithAnyConcurrency) {
    constexpr int frames = 750; // 60 s: five chunks
    const auto words = wordsEveryTenFrames(frames);
    const auto samples = frameStampedSamples(frames * 1280);
    for (const int concurrency : {0, 1, 2, 4}) {
        LatencyProbe probe;
        auto set = scriptedParakeetSet(AsrModelVersion::v3, probe.around(recordingFrameScript(words)));
        AsrManager manager(ASRConfig({.parallelChunkConcurrency = concurrency}), *set.models);
        TdtDecoderState state(2);
        const auto stream = manager.transcriptionProgressStream();
        const ASRResult result = manager.transcribe(samples, state);

        EXPECT_EQ(result.text, textOf(words)) << concurrency;
        // A concurrency of 0 still means one call at a time, hence the lower bound of 1.
        EXPECT_LE(probe.mostRunning.load(), std::max(concurrency, 1)) << concurrency;
        EXPECT_DOUBLE_EQ(result.duration, 60.0);
        ASSERT_TRUE(result.tokenTimings);
        EXPECT_TRUE(std::is_sorted(result.tokenTimings->begin(), result.tokenTimings->end(),
                                   [](const auto &a, const auto &b) { return a.startTime < b.startTime; }));

        // Progress after every chunk but the last, rising and below 1; the recognizer closes with 1.0.
        std::vector<double> values;
        // Reads until the stream returns an empty optional.
        while (const auto value = stream->pop())
            values.push_back(*value);
        // An assertion, because the checks below read the last two values.
        ASSERT_GE(values.size(), 3U) << concurrency;
        EXPECT_EQ(values.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        EXPECT_LT(values[values.size() - 2], 1.0);
    }
}

TEST(ChunkTranscription, AChunkIsDispatchedOnlyToAFreeWorker) {
    // Progress follows each dispatch: by the report of chunk i, at least i + 1 − n decodes have ended.
    constexpr int frames = 750;
    const auto samples = frameStampedSamples(frames * 1280);
    for (const int concurrency : {1, 2}) {
        LatencyProbe probe;
        auto set =
            scriptedParakeetSet(AsrModelVersion::v3, probe.around(recordingFrameScript(wordsEveryTenFrames(frames))));
        AsrManager manager(ASRConfig({.parallelChunkConcurrency = concurrency}), *set.models);
        std::vector<int> finishedAtReport;
        processorOver(samples).process(
            manager, std::chrono::system_clock::now(),
            [&](double) { finishedAtReport.push_back(probe.finished.load()); }, std::nullopt);
        // Five chunks give four reports, since the last one is not reported here.
        ASSERT_EQ(finishedAtReport.size(), 4U);
        // With one worker the bounds are 1, 2, 3 and 4: each decode has ended before its chunk is
        // reported. With two they are 0, 1, 2 and 3, so one decode may still be running.
        for (int i = 0; i < 4; ++i)
            EXPECT_GE(finishedAtReport[static_cast<std::size_t>(i)], i + 1 - concurrency) << concurrency << " " << i;
    }
}

TEST(ChunkTranscription, MelContextChunksReadTheirContextAndTheTailOfTheRecording) {
    auto set = scriptedParakeetSet(AsrModelVersion::v2, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    const auto samples = frameStampedSamples(240001);
    processorOver(samples).process(manager, std::chrono::system_clock::now(), nullptr, std::nullopt);

    // A set makes the check independent of the order and repetition of the calls. The first read
    // covers 186 frames (238080 samples) from frame 0; the second starts at frame 160, sample
    // 204800, and takes the 35201 samples left.
    std::set<std::pair<std::int64_t, std::optional<int>>> reads;
    for (const auto &call : set.preprocessor->calls())
        reads.emplace(static_cast<std::int64_t>(call.at("audio_length")[0]), stampedFrame(call.at("audio_signal")[0]));
    EXPECT_EQ(reads, (std::set<std::pair<std::int64_t, std::optional<int>>>{{238080, 0}, {240001 - 204800, 160}}));
}

TEST(ChunkTranscription, TheFirstFailingChunkEndsTheCallAfterTheOthersStopped) {
    const auto samples = frameStampedSamples(750 * 1280);
    LatencyProbe probe;
    // Only the window that starts at frame 162 (sample 207360) fails; the others decode to no
    // words.
    const EncoderScript failing = [](const EncoderCall &call) {
        if (!call.frameFirstSamples.empty() && stampedFrame(call.frameFirstSamples[0]) == 162)
            throw std::runtime_error("encoder failed");
        return testing::parakeet::FrameScripts{};
    };
    auto set = scriptedParakeetSet(AsrModelVersion::v3, probe.around(failing));
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 4}), *set.models);
    try {
        processorOver(samples).process(manager, std::chrono::system_clock::now(), nullptr, std::nullopt);
        FAIL() << "no error";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find("encoder failed"), std::string::npos) << error.what();
        // The error may come out only once no encoder call is in flight, because calls still
        // running would use the probe and the models while this test tears them down.
        EXPECT_EQ(probe.running.load(), 0);
    }
}

TEST(ChunkTranscription, SpeechEndingInTheFirstChunkIsOneChunkWithoutSeamRepair) {
    // Two words with loud, wordless audio between them, then silence from frame 100 on.
    const auto samples = frameStampedSamples(300000, [](int frame) { return frame >= 100; });
    const std::map<int, FrameScript> words{{10, FrameScript{{3}}}, {60, FrameScript{{4}}}};
    auto set = scriptedParakeetSet(AsrModelVersion::v3, recordingFrameScript(words));
    AsrManager manager(ASRConfig(), *set.models);
    // The words are 50 loud frames apart, a gap that would be long enough for repair at a seam.
    // The single preprocessor call below shows that neither a second chunk nor a repair window was
    // decoded. The duration still covers the silence: 300000 samples at 16 kHz are 18.75 s.
    const ASRResult result =
        processorOver(samples).process(manager, std::chrono::system_clock::now(), nullptr, std::nullopt);
    EXPECT_EQ(result.text, "w3 w4");
    EXPECT_EQ(set.preprocessor->calls().size(), 1U);
    EXPECT_DOUBLE_EQ(result.duration, 18.75);
}

TEST(ChunkTranscription, SeamGapsAreDecodedAgainAfterTheJoin) {
    // A word that neither chunk around a seam decodes (its frame is only scripted for the repair
    // window, which starts at the gap) comes back.
    constexpr int frames = 400;
    // Erasing frames 145 to 195 removes w15 to w20, which leaves w14 at frame 135 and w21 at 205
    // with audio but no words between them.
    auto words = wordsEveryTenFrames(frames);
    for (int frame = 145; frame <= 195; frame += 10)
        words.erase(frame);
    const EncoderScript script = [words](const EncoderCall &call) {
        auto scripts = recordingFrameScript(words)(call);
        // Script frames count from the start of the window. The gap begins right after w14, at
        // frame 136, so local frame 31 is recording frame 167.
        if (!call.frameFirstSamples.empty() && stampedFrame(call.frameFirstSamples[0]) == 136)
            scripts.emplace(31, FrameScript{{50}}); // recording frame 167
        return scripts;
    };
    auto set = scriptedParakeetSet(AsrModelVersion::v3, script);
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 2}), *set.models);
    const auto samples = frameStampedSamples(frames * 1280);
    const ASRResult result =
        processorOver(samples).process(manager, std::chrono::system_clock::now(), nullptr, std::nullopt);
    EXPECT_NE(result.text.find("w14 w50 w21"), std::string::npos) << result.text;

    // The same models without repair must not yield w50, which proves that the word came from the
    // repair window and not from a chunk.
    AsrManager withoutRepair(ASRConfig({.seamGapRepair = false}), *set.models);
    const ASRResult plain =
        processorOver(samples).process(withoutRepair, std::chrono::system_clock::now(), nullptr, std::nullopt);
    EXPECT_NE(plain.text.find("w14 w21"), std::string::npos) << plain.text;
}

TEST(ChunkTranscription, DecodedTokensOfAChunk) {
    const auto decoded = [](std::vector<int> ids, std::vector<int> frames, std::vector<float> confidences,
                            std::vector<int> durations, int encoderLength) {
        AsrManager::InferenceResult result;
        result.hypothesis.ySequence = std::move(ids);
        result.hypothesis.timestamps = std::move(frames);
        result.hypothesis.tokenConfidences = std::move(confidences);
        result.hypothesis.tokenDurations = std::move(durations);
        result.encoderSequenceLength = encoderLength;
        return result;
    };
    EXPECT_EQ(chunkTokensOf(decoded({1, 2}, {4, 9}, {0.5f, 0.75f}, {1, 2}, 10)),
              (std::vector<ChunkToken>{{1, 4, 0.5f, 1}, {2, 9, 0.75f, 2}}));
    // One duration for two tokens: a list of the wrong length is ignored as a whole and every
    // duration becomes 0.
    EXPECT_EQ(chunkTokensOf(decoded({1, 2}, {4, 9}, {0.5f, 0.75f}, {3}, 10)),
              (std::vector<ChunkToken>{{1, 4, 0.5f, 0}, {2, 9, 0.75f, 0}}));
    // An encoder length of 0 means no tokens, whatever the hypothesis holds.
    EXPECT_TRUE(chunkTokensOf(decoded({1, 2}, {4, 9}, {0.5f, 0.75f}, {1, 2}, 0)).empty());
    EXPECT_TRUE(chunkTokensOf(decoded({}, {}, {}, {}, 10)).empty());
    try {
        // Unlike durations, a missing timestamp is an error, because a token without a frame
        // cannot be placed.
        chunkTokensOf(decoded({1, 2}, {4}, {0.5f, 0.75f}, {1, 2}, 10));
        FAIL() << "no error";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
        EXPECT_NE(std::string(error.what()).find("Token, timestamp, and confidence arrays are misaligned"),
                  std::string::npos);
    }
}

TEST(ChunkTranscription, WorkerPool) {
    auto set = scriptedParakeetSet(AsrModelVersion::v3, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    const auto processor = processorOver(std::vector<float>(1280, 0.0f));
    EXPECT_FALSE(processor.makeWorkerPool(manager, 0));
    const auto pool = processor.makeWorkerPool(manager, 3);
    ASSERT_TRUE(pool);
    ASSERT_EQ(pool->workers.size(), 3U);
    // The first worker is the caller's own manager, not a copy.
    EXPECT_EQ(pool->workers[0], &manager);
    EXPECT_TRUE(pool->workers[2]->isAvailable());

    // A manager without models can still serve as the only worker, but it has nothing to equip a
    // second one with, so a pool of two is refused.
    AsrManager empty;
    EXPECT_EQ(processor.makeWorkerPool(empty, 1)->workers, (std::vector<AsrManager *>{&empty}));
    EXPECT_FALSE(processor.makeWorkerPool(empty, 2));
}

} // namespace
} // namespace sonvale
