/*
 * Checks the path from raw samples to model input. Samples are queued, resampled if needed and
 * turned into normalized log-mel frames; StreamingChunkQueue cuts overlapping chunks, and
 * emitNextChunk loads the next one into an LSEENDInput that the provider owns and reuses. That
 * input also carries the recurrent state which a prediction advances, so snapshots, rollback and
 * reset must treat queues, normalization and state together. Many expected counts rest on one
 * rule: the first chunk needs 16,096 samples and each further one 16,000.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDFeatureProvider.hpp"
#include "LSEENDDoubles.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "Sonvale/Diarizer/LSEEND/StreamingChunkQueue.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace sonvale {
namespace {

using testing::smallLSEENDMetadata;

// Consecutive integers let a test read from a chunk's values exactly where in the stream it was
// cut.
std::vector<float> ramp(std::int64_t count, float from = 1.0f) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < count; ++i)
        values.push_back(from + static_cast<float>(i));
    return values;
}

// Two tones switching every 0.3 s with a little noise-like wobble, so that frames differ.
std::vector<float> speechLike(std::int64_t count, int sampleRate = 16000) {
    // Time is derived from the sample rate, so the same signal can be made at 44,100 Hz for the
    // resampling test. The small term has a phase growing with t squared, which keeps frames
    // within one tone from repeating.
    std::vector<float> samples;
    for (std::int64_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double frequency = (static_cast<int>(t / 0.3) % 2 == 0) ? 300.0 : 1800.0;
        samples.push_back(
            static_cast<float>(0.2 * std::sin(2 * M_PI * frequency * t) + 0.01 * std::sin(2 * M_PI * 5123.0 * t * t)));
    }
    return samples;
}

// Holds copies, because the provider refills one input object and the values of an earlier chunk
// are gone after the next emission.
struct EmittedChunk {
    std::vector<float> mel;
    std::vector<float> mask;
    int warmup;
};

// Empties the provider without running a model, so the recurrent state stays as it was. What is
// left afterwards is less than a chunk.
std::vector<EmittedChunk> emitAll(LSEENDFeatureProvider &provider) {
    std::vector<EmittedChunk> chunks;
    while (const LSEENDInput *input = provider.emitNextChunk())
        chunks.push_back({input->melFeatures().toFloats(), input->decoderMask().toFloats(), input->warmupFrames()});
    return chunks;
}

// Masks and warm-up counts must match exactly, while mel values get a small tolerance. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void expectSameChunks(const std::vector<EmittedChunk> &a, const std::vector<EmittedChunk> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t c = 0; c < a.size(); ++c) {
        EXPECT_EQ(a[c].mask, b[c].mask) << c;
        EXPECT_EQ(a[c].warmup, b[c].warmup) << c;
        ASSERT_EQ(a[c].mel.size(), b[c].mel.size());
        for (std::size_t i = 0; i < a[c].mel.size(); ++i)
            ASSERT_NEAR(a[c].mel[i], b[c].mel[i], 1e-4f) << "chunk " << c << " value " << i;
    }
}

TEST(StreamingChunkQueue, ChunksOverlapByTheirContextAndReadsNeverLoseValues) {
    // Chunks of 3 frames of 2 values, 2 frames of left context, -1 of right context: 4 frames a read.
    StreamingChunkQueue queue(3, 2, -1, 2);
    EXPECT_EQ(queue.paddedChunkFloats(), 8);
    EXPECT_EQ(queue.unreadFloats(), 4); // the left context's zeros
    EXPECT_FALSE(queue.popNextChunk());
    // Four zeros and three values make 7, one short of a read; the single value appended next
    // completes it.
    queue.append(ramp(3));
    EXPECT_FALSE(queue.hasChunk());
    queue.append(1, 4.0f);
    EXPECT_EQ(queue.readyChunks(), 1);
    EXPECT_EQ(*queue.popNextChunk(), (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4}));
    // The next read starts one core (6 values) later; appends past the capacity compact the buffer.
    for (int i = 0; i < 5; ++i)
        queue.append(ramp(6, 5.0f + 6.0f * static_cast<float>(i)));
    // The 2 values kept from the first read and 30 new ones make 32 unread: (32 - 8) / 6 + 1 = 5
    // chunks.
    EXPECT_EQ(queue.readyChunks(), 5);
    EXPECT_EQ(*queue.popNextChunk(), (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10}));
    // The four remaining chunks come as one run with their overlaps merged: four cores of 6 plus
    // the shared 2 are 26 values, from 9 to 34. Concatenating separate pops would give 32.
    const auto all = queue.popAllChunks();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u * 6u + 2u);
    EXPECT_EQ(all->front(), 9.0f);
    EXPECT_EQ(all->back(), 34.0f);
    EXPECT_EQ(queue.readyChunks(), 0);
    // The last 2 values stay unread, since the next chunk will start with them.
    EXPECT_EQ(queue.unreadFloats(), 2);
    queue.reset();
    EXPECT_EQ(queue.unreadFloats(), 4);
    // A reset puts the zeros of the left context back, and these count as content.
    EXPECT_FALSE(queue.isEmpty());
}

TEST(LSEENDFeatureProvider, TheFirstChunkNeedsOneBlockOfAudioAndCarriesTheWarmUp) {
    const auto metadata = smallLSEENDMetadata();
    LSEENDFeatureProvider provider(metadata);
    // subsampling × chunkSize × hop + nFFT / 2 − hop samples.
    const std::int64_t firstBlock = 10 * 10 * 160 + 256 - 160;
    const auto audio = speechLike(firstBlock + 16000);
    // Holds back the last sample of the block to show that the threshold is exact: one sample
    // fewer gives no chunk.
    provider.enqueueAudio(std::span(audio).first(firstBlock - 1), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    provider.enqueueAudio(std::span(audio).subspan(firstBlock - 1, 1), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 1);

    const LSEENDInput *first = provider.emitNextChunk();
    ASSERT_NE(first, nullptr);
    // The first convDelay = 2 output frames are masked, and the same 2 is reported as warm-up.
    EXPECT_EQ(first->decoderMask().toFloats(), (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(first->warmupFrames(), 2);
    const auto mel = first->melFeatures().toFloats();
    // Seven frames of left context, then the first real frame, which the running mean turns into zeros.
    for (std::size_t i = 0; i < 8u * 23u; ++i)
        ASSERT_EQ(mel[i], 0.0f) << i;
    // The second real frame keeps half of its difference from the first, (x2 - x1) / 2, so it is
    // no longer zero.
    EXPECT_NE(mel[8 * 23 + 3], 0.0f);

    provider.enqueueAudio(std::span(audio).subspan(firstBlock), std::nullopt, true);
    const LSEENDInput *second = provider.emitNextChunk();
    // From here on the pointer first shows the second chunk's contents, so checks of the first
    // chunk have to come before this emission.
    ASSERT_EQ(second, first); // the same object, refilled
    EXPECT_EQ(second->decoderMask().toFloats(), std::vector<float>(10, 1.0f));
    EXPECT_EQ(second->warmupFrames(), 0);
}

TEST(LSEENDFeatureProvider, PiecesOfAnySizeGiveTheChunksOfOneWholePush) {
    const auto metadata = smallLSEENDMetadata();
    const auto audio = speechLike(45000);
    LSEENDFeatureProvider whole(metadata);
    whole.enqueueAudio(audio, std::nullopt, false);
    whole.drainRightContextWithSilence(true);
    const auto expected = emitAll(whole);
    // 45,000 samples and 4,576 of silence are 49,576. Three chunks take 48,096, so the drain fills
    // up to a fourth.
    ASSERT_EQ(expected.size(), 4u);

    struct Case {
        std::size_t piece;
        bool eager;
        std::optional<double> rate;
    };
    // Single samples, an odd size that never lines up with the hop, and exactly one first block.
    // An explicit rate of 16,000 must act like no rate, and the eager flag must not change the
    // chunks.
    for (const Case c : {Case{1, true, std::nullopt}, Case{997, false, 16000.0}, Case{16096, true, std::nullopt}}) {
        LSEENDFeatureProvider pieces(metadata);
        std::vector<EmittedChunk> chunks;
        for (std::size_t start = 0; start < audio.size(); start += c.piece) {
            pieces.enqueueAudio(std::span(audio).subspan(start, std::min(c.piece, audio.size() - start)), c.rate,
                                c.eager);
            // Emits now and then while audio is still arriving, so that reads and appends
            // interleave; the first time is right after the first piece.
            if (start % (c.piece * 7) == 0)
                for (auto &chunk : emitAll(pieces))
                    chunks.push_back(std::move(chunk));
        }
        pieces.drainRightContextWithSilence(false);
        for (auto &chunk : emitAll(pieces))
            chunks.push_back(std::move(chunk));
        SCOPED_TRACE(c.piece);
        expectSameChunks(chunks, expected);
    }
}

TEST(LSEENDFeatureProvider, ChunksHoldTheWholeRecordingsBase10LogMelLessItsRunningMean) {
    const auto metadata = smallLSEENDMetadata();
    const auto audio = speechLike(40000);
    // The reference runs over the whole recording in one go, with no streaming involved. Hop 160,
    // window 400 and 23 bins repeat the small metadata and have to change with it.
    AudioMelSpectrogram mel(16000, 23, 512, 160, 400, 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped,
                            true);
    const auto whole = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    // Base-10 logarithm, then each frame less the mean of every frame up to and including it.
    std::vector<float> expected(whole.mel.size());
    std::vector<double> sums(23, 0.0);
    for (std::int64_t f = 0; f < whole.melLength; ++f)
        for (std::size_t m = 0; m < 23; ++m) {
            // Dividing a natural logarithm by ln 10 gives base 10: 4.605 becomes 2.
            const double value = whole.mel[static_cast<std::size_t>(f) * 23 + m] / std::log(10.0);
            sums[m] += value;
            // The current frame is already in the sum, so the divisor is f + 1. Values 2 and 4 in
            // one bin become 0 and 4 - 3 = 1.
            expected[static_cast<std::size_t>(f) * 23 + m] = static_cast<float>(value - sums[m] / double(f + 1));
        }

    LSEENDFeatureProvider provider(metadata);
    provider.enqueueAudio(audio, std::nullopt, true);
    const auto chunks = emitAll(provider);
    // 40,000 samples cover the 32,096 for two chunks but not the 48,096 for three, and nothing is
    // drained here.
    ASSERT_EQ(chunks.size(), 2u);
    // Chunk c reads frames 100 c − 7 … 100 c + 97 of the recording; frames before the first are zeros.
    for (std::size_t c = 0; c < chunks.size(); ++c)
        for (std::int64_t i = 0; i < 105; ++i) {
            // Chunk 1 starts at frame 93, while chunk 0 ends at frame 97, so five frames are
            // checked in both.
            const std::int64_t frame = 100 * static_cast<std::int64_t>(c) - 7 + i;
            if (frame < 0)
                continue;
            ASSERT_LT(frame, whole.melLength);
            for (std::size_t m = 0; m < 23; ++m)
                ASSERT_NEAR(chunks[c].mel[static_cast<std::size_t>(i) * 23 + m],
                            expected[static_cast<std::size_t>(frame) * 23 + m], 2e-3f)
                    << "chunk " << c << " frame " << frame << " bin " << m;
        }
}

TEST(LSEENDFeatureProvider, OtherRatesAreResampledFirst) {
    const auto metadata = smallLSEENDMetadata();
    LSEENDFeatureProvider provider(metadata);
    // 0.75 s at 44.1 kHz is 12,000 samples at 16 kHz: under one block, which 16,096 would fill; 0.3 s
    // more fills it.
    const auto audio = speechLike(44100 * 3 / 4 + 44100 * 3 / 10, 44100);
    provider.enqueueAudio(std::span(audio).first(44100 * 3 / 4), 44100.0, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    // The total is about 16,800 samples at 16 kHz, some 700 above the block, which leaves room for
    // samples a resampler may hold back.
    provider.enqueueAudio(std::span(audio).subspan(44100 * 3 / 4), 44100.0, true);
    EXPECT_EQ(provider.readyChunks(), 1);
}

TEST(LSEENDFeatureProvider, DrainingEndsOnWholeBlocksSoEverySampleIsHeard) {
    const auto metadata = smallLSEENDMetadata();
    // Drain silence: hop × (context + convDelay × subsampling) + nFFT / 2 = 4,576 samples.
    struct Case {
        std::int64_t samples;
        std::int64_t chunks;
    };
    // The pairs sit on either side of a block border: 11,520 + 4,576 = 16,096 fills one chunk
    // exactly, and one sample more needs a second. Even no audio at all gives one chunk.
    for (const Case c : {Case{0, 1}, Case{11520, 1}, Case{11521, 2}, Case{27520, 2}, Case{27521, 3}}) {
        LSEENDFeatureProvider provider(metadata);
        EXPECT_EQ(provider.flushSampleCount(), 4576);
        provider.enqueueAudio(speechLike(c.samples));
        provider.drainRightContextWithSilence(true);
        EXPECT_EQ(provider.readyChunks(), c.chunks) << c.samples;
        // A second drain only adds whole blocks of silence.
        provider.drainRightContextWithSilence(false);
        // The second drain's 4,576 samples of silence are rounded up to a full block, which adds
        // one chunk to those not yet emitted.
        EXPECT_EQ(emitAll(provider).size(), static_cast<std::size_t>(c.chunks + 1)) << c.samples;
    }
}

TEST(LSEENDFeatureProvider, RollbackRestoresQueuesAndNormalizationAndTheStateUnlessKept) {
    const auto metadata = smallLSEENDMetadata();
    const LSEENDModel model(
        testing::scriptedLSEEND(metadata, [](auto, const auto &) { return std::vector<float>(20); }));
    for (const bool keepingState : {false, true}) {
        LSEENDFeatureProvider provider(metadata);
        // 56,000 samples hold three chunks. One is emitted before the snapshot, which leaves two
        // for the trial.
        provider.enqueueAudio(speechLike(56000), std::nullopt, true);
        model.predict(*provider.emitNextChunk()); // state at 1
        // Taken anew in each round, because rollback consumes the snapshot by move.
        auto snapshot = provider.takeSnapshot();

        std::vector<EmittedChunk> trial;
        while (LSEENDInput *input = provider.emitNextChunk()) {
            trial.push_back({input->melFeatures().toFloats(), input->decoderMask().toFloats(), input->warmupFrames()});
            model.predict(*input);
        }
        // This audio arrives after the snapshot, so rollback has to discard it. If it stayed, two
        // chunks would follow the repeated one instead of one.
        provider.enqueueAudio(speechLike(20000), std::nullopt, true);
        ASSERT_EQ(trial.size(), 2u);
        // One prediction before the snapshot and two in the trial, each adding 1.
        ASSERT_EQ(provider.input().state().encRetScale().value(0), 3.0);

        provider.rollback(std::move(snapshot), keepingState);
        EXPECT_EQ(provider.input().state().encRetScale().value(0), keepingState ? 3.0 : 1.0);
        // Looks at another state array and another index as well, so restoring just one array
        // would not pass.
        EXPECT_EQ(provider.input().state().decRetKv().value(7), keepingState ? 3.0 : 1.0);
        // The queues and the normalization are back: the trial's chunks come again (and no more), and the
        // restored arrays are the ones the model writes into next.
        LSEENDInput *again = provider.emitNextChunk();
        ASSERT_NE(again, nullptr);
        expectSameChunks({{again->melFeatures().toFloats(), again->decoderMask().toFloats(), again->warmupFrames()}},
                         {trial.front()});
        model.predict(*again);
        // Counts on from whichever state was chosen, 1 or 3. A model still writing into the
        // discarded arrays would leave this value unchanged.
        EXPECT_EQ(provider.input().state().encRetScale().value(0), keepingState ? 4.0 : 2.0);
        EXPECT_EQ(emitAll(provider).size(), trial.size() - 1);
    }
}

TEST(LSEENDFeatureProvider, ResetBehavesLikeANewProviderWithTheSameInput) {
    const auto metadata = smallLSEENDMetadata();
    const LSEENDModel model(
        testing::scriptedLSEEND(metadata, [](auto, const auto &) { return std::vector<float>(20); }));
    const auto audio = speechLike(40000);
    LSEENDFeatureProvider fresh(metadata);
    fresh.enqueueAudio(audio, std::nullopt, true);
    const auto expected = emitAll(fresh);

    LSEENDFeatureProvider used(metadata);
    // No rate is given, so the samples are taken as 16 kHz: one chunk comes out and nearly 14,000
    // samples stay behind for the reset to clear.
    used.enqueueAudio(speechLike(30000, 8000), std::nullopt, true);
    LSEENDInput *input = used.emitNextChunk();
    model.predict(*input);
    used.reset();
    // The input object survives the reset with its state back at zero, so a pointer obtained
    // earlier stays valid.
    EXPECT_EQ(&used.input(), input);
    EXPECT_EQ(used.input().state().encRetScale().value(0), 0.0);
    EXPECT_EQ(used.readyChunks(), 0);
    used.enqueueAudio(audio, std::nullopt, true);
    expectSameChunks(emitAll(used), expected);
}

TEST(LSEENDFeatureProvider, ARestoredSnapshotContinuesTheSession) {
    const auto metadata = smallLSEENDMetadata();
    const auto audio = speechLike(60000);
    LSEENDFeatureProvider original(metadata);
    original.enqueueAudio(std::span(audio).first(25000), std::nullopt, true);
    original.emitNextChunk();
    // Built in the middle of the session, with one chunk emitted and 8,904 samples beyond it. The
    // two providers must not share queues, or emptying one would take chunks from the other.
    LSEENDFeatureProvider restored(metadata, original.takeSnapshot());
    for (auto *provider : {&original, &restored})
        provider->enqueueAudio(std::span(audio).subspan(25000), std::nullopt, true);
    expectSameChunks(emitAll(restored), emitAll(original));
}

TEST(LSEENDFeatureProvider, ProviderAndModelServeSeveralThreads) {
    const auto metadata = smallLSEENDMetadata();
    const LSEENDModel model(
        testing::scriptedLSEEND(metadata, [](auto, const auto &) { return std::vector<float>(20); }));
    LSEENDFeatureProvider shared(metadata);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            const auto piece = speechLike(400);
            // Alternates the eager flag, so that calls which compute features mix with calls that
            // may leave the work for later.
            for (int i = 0; i < 40; ++i)
                shared.enqueueAudio(piece, std::nullopt, i % 2 == 0);
        });
    // Each thread drives its own front end through the one model.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            LSEENDFeatureProvider own(metadata);
            own.enqueueAudio(speechLike(56000));
            for (int chunk = 1; chunk <= 3; ++chunk) {
                // 56,000 samples hold exactly the three chunks this loop asks for, so the
                // dereferenced pointer is not null. The state must count 1, 2, 3 regardless of
                // what the other thread does with the shared model.
                model.predict(*own.emitNextChunk());
                EXPECT_EQ(own.input().state().encRetScale().value(0), chunk);
            }
        });
    // The lambdas use locals of this test by reference, so the threads must end before the drain
    // and before those locals go away.
    for (auto &thread : threads)
        thread.join();
    // 64,000 samples in any order, with the silence of the drain: five whole blocks.
    shared.drainRightContextWithSilence(true);
    // 4 × 40 × 400 = 64,000 samples plus 4,576 pass the 64,096 of four blocks. The order of the
    // pieces is open, so only the number of chunks can be checked, and a lost append is what it
    // may reveal.
    EXPECT_EQ(emitAll(shared).size(), 5u);
}

} // namespace
} // namespace sonvale
