// Cancelling long batch transcriptions through the public entry point: the cancellation is requested
// from inside a model prediction (the encoder double's script), so that no test waits on a clock.
#include "ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace sonvale {
namespace {

using testing::parakeet::EncoderCall;
using testing::parakeet::EncoderScript;
using testing::parakeet::frameStampedSamples;
using testing::parakeet::recordingFrameScript;
using testing::parakeet::scriptedParakeetSet;
using testing::parakeet::stampedFrame;
using testing::tdt::FrameScript;

// Words every ten frames, except a hole that only a window starting at the hole decodes (so that seam
// repair has work to do).
std::map<int, FrameScript> wordsWithAHole(int frames) {
    std::map<int, FrameScript> words;
    for (int frame = 5, id = 1; frame < frames; frame += 10, id = id % 63 + 1)
        if (frame < 145 || frame > 195)
            words.emplace(frame, FrameScript{{id}});
    return words;
}

// An encoder script that requests the cancellation on the encoder call numbered `at` (0-based) and
// counts every call.
struct CancellingScript {
    platform::CancellationSource source;
    std::atomic<int> calls{0};
    std::atomic<int> cancelledAt{-1};

    EncoderScript around(EncoderScript script, int at) {
        return [this, script = std::move(script), at](const EncoderCall &call) {
            const int index = calls++;
            if (index == at) {
                cancelledAt = index;
                source.cancel();
            }
            return script ? script(call) : testing::parakeet::FrameScripts{};
        };
    }
};

bool failsWithCancellation(AsrManager &manager, const std::vector<float> &samples,
                           const platform::CancellationToken &token) {
    TdtDecoderState state(manager.decoderLayerCount());
    try {
        manager.transcribe(samples, state, std::nullopt, token);
    } catch (const platform::CancellationError &) {
        return true;
    }
    return false;
}

TEST(AsrManagerCancellation, ALongRecordingStopsWithinTheChunkBeingDecodedAndReturnsNothing) {
    // Four minutes: about twenty chunks; the cancellation comes while the eighth is decoded.
    const auto samples = frameStampedSamples(4 * 60 * 16000);
    for (const int concurrency : {1, 4}) {
        SCOPED_TRACE(concurrency);
        CancellingScript cancelling;
        auto set =
            scriptedParakeetSet(AsrModelVersion::v3, cancelling.around(recordingFrameScript(wordsWithAHole(3000)), 7));
        AsrManager manager(ASRConfig({.parallelChunkConcurrency = concurrency}), *set.models);
        const auto stream = manager.transcriptionProgressStream();
        EXPECT_TRUE(failsWithCancellation(manager, samples, cancelling.source.token()));
        ASSERT_EQ(cancelling.cancelledAt.load(), 7);
        // No chunk is dispatched after the cancellation; only those already running end, at their next
        // decoder step.
        EXPECT_LE(cancelling.calls.load(), 7 + concurrency);
        bool failed = false;
        try {
            while (stream->pop()) {
            }
        } catch (const platform::CancellationError &) {
            failed = true;
        }
        EXPECT_TRUE(failed) << "the progress stream ends with the cancellation";
    }
}

TEST(AsrManagerCancellation, DualDecodeStopsAtTheProbeOrChunkBeingDecoded) {
    const auto samples = frameStampedSamples(3 * 60 * 16000);
    for (const int at : {0, 2, 5}) { // chunk 0, inside the probe, a remaining chunk
        SCOPED_TRACE(at);
        CancellingScript cancelling;
        auto set =
            scriptedParakeetSet(AsrModelVersion::v3, cancelling.around(recordingFrameScript(wordsWithAHole(2250)), at));
        AsrManager manager(ASRConfig({.dualDecodeArbitration = true}), *set.models);
        EXPECT_TRUE(failsWithCancellation(manager, samples, cancelling.source.token()));
        EXPECT_EQ(cancelling.calls.load(), at + 1);
    }
}

TEST(AsrManagerCancellation, SeamRepairStopsAtTheWindowBeingDecoded) {
    constexpr int frames = 400;
    const auto samples = frameStampedSamples(frames * 1280);
    const EncoderScript words = recordingFrameScript(wordsWithAHole(frames));
    const ASRConfig config({.parallelChunkConcurrency = 1});

    // How many encoder calls the chunks take, and that repair then decodes more windows.
    CancellingScript counting;
    auto plain = scriptedParakeetSet(AsrModelVersion::v3, counting.around(words, -1));
    AsrManager withoutRepair(ASRConfig({.parallelChunkConcurrency = 1, .seamGapRepair = false}), *plain.models);
    TdtDecoderState state(2);
    withoutRepair.transcribe(samples, state);
    const int chunkCalls = counting.calls.load();
    ASSERT_GE(chunkCalls, 2);

    CancellingScript cancelling;
    auto set = scriptedParakeetSet(AsrModelVersion::v3, cancelling.around(words, chunkCalls));
    AsrManager manager(config, *set.models);
    EXPECT_TRUE(failsWithCancellation(manager, samples, cancelling.source.token()));
    EXPECT_EQ(cancelling.cancelledAt.load(), chunkCalls) << "the cancellation came during the repair";
    EXPECT_EQ(cancelling.calls.load(), chunkCalls + 1);
}

TEST(AsrManagerCancellation, AnAlreadyCancelledCallDecodesNothing) {
    for (const std::size_t samples : {std::size_t{16000}, std::size_t{240000}, std::size_t{2000000}}) {
        SCOPED_TRACE(samples);
        CancellingScript counting;
        auto set = scriptedParakeetSet(AsrModelVersion::v3, counting.around(nullptr, -1));
        AsrManager manager(ASRConfig(), *set.models);
        platform::CancellationSource source;
        source.cancel();
        EXPECT_TRUE(failsWithCancellation(manager, frameStampedSamples(samples), source.token()));
        EXPECT_EQ(counting.calls.load(), 0);
    }
}

} // namespace
} // namespace sonvale
