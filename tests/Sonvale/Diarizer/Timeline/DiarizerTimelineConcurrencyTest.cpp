/*
 * Stresses one timeline with a writer adding chunks while four readers take snapshots and query
 * speakers and probabilities. The scores come from a pure function of frame and slot, so a reader
 * can work out what a stored value has to be without talking to the writer. Readers count
 * violations in a shared atomic and loop until the writer sets the done flag; the totals are
 * compared after the threads have joined.
 */
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

namespace sonvale {

namespace {

constexpr std::int64_t kSlots = 3;
constexpr std::int64_t kChunks = 1500;
constexpr std::int64_t kFramesPerChunk = 4;

// Slot s speaks in alternating stretches whose length depends on the slot, so runs cross chunk borders.
float prediction(std::int64_t frame, std::int64_t slot) {
    // Slot 0 speaks in frames 0 to 2 and is silent in 3 to 5; slots 1 and 2 alternate every 4 and
    // 5 frames.
    return (frame / (3 + slot)) % 2 == 0 ? 0.9f : 0.1f;
}

// Values are laid out frame by frame with the slots side by side, the order addPredictions
// expects.
std::vector<float> predictions(std::int64_t firstFrame, std::int64_t frames) {
    std::vector<float> values;
    for (std::int64_t frame = firstFrame; frame < firstFrame + frames; ++frame)
        for (std::int64_t slot = 0; slot < kSlots; ++slot)
            values.push_back(prediction(frame, slot));
    return values;
}

// What a reader may observe at any moment: a cursor that never goes back and, per speaker, finalized
// segments in time order that end no later than the frames finalized when the snapshot was taken.
void readUntilDone(DiarizerTimeline &timeline, const std::atomic<bool> &done, std::atomic<int> &violations) {
    std::int64_t lastCursor = 0;
    while (!done.load()) {
        const auto snapshot = timeline.takeSnapshot();
        if (snapshot.numFinalizedFrames < lastCursor)
            ++violations;
        lastCursor = snapshot.numFinalizedFrames;
        for (const auto &[slot, speaker] : snapshot.speakers) {
            for (std::size_t i = 0; i < speaker.finalizedSegments.size(); ++i) {
                const auto &segment = speaker.finalizedSegments[i];
                // The cursor and the segments come from the same snapshot, so they must agree.
                // Neighbours may touch but not overlap.
                if (segment.speakerIndex != slot || segment.endFrame > snapshot.numFinalizedFrames ||
                    (i > 0 && speaker.finalizedSegments[i - 1].endFrame > segment.startFrame))
                    ++violations;
            }
        }
        // The results are dropped because the writer may change a speaker between two calls; what
        // matters is that the calls overlap with its updates.
        for (const auto &[slot, speaker] : timeline.speakers()) {
            (void)speaker->description();
            (void)speaker->speechDuration();
            (void)speaker->lastSegment();
            (void)speaker->tentativeSegments();
        }
        // This is -1 before the first chunk, and the query must cope with that. The writer may
        // also trim the frame between the two calls, so NaN is accepted, but a number must match
        // exactly.
        const std::int64_t frame = timeline.numFinalizedFrames() - 1;
        const float stored = timeline.probability(0, frame);
        if (frame >= 0 && !std::isnan(stored) && stored != prediction(frame, 0))
            ++violations;
        (void)timeline.hasSegments();
        (void)timeline.duration();
    }
}

} // namespace

TEST(DiarizerTimelineConcurrency, ReadersSeeConsistentStateWhileAWriterAddsChunks) {
    auto config = DiarizerTimelineConfig::defaultConfig(kSlots, 0.08f);
    // 32 frames are eight chunks, so old frames are dropped throughout the run.
    config.maxStoredFrames = 32;
    DiarizerTimeline timeline(config);
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    // Neither this nor the exception pointer is atomic: the writer alone touches them until it is
    // joined.
    std::int64_t finalizedSegments = 0;
    std::exception_ptr writerFailure;
    {
        // The threads join when this block ends. The writer is declared last and so joined first,
        // after which done is set and the readers can leave.
        std::vector<std::jthread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&] { readUntilDone(timeline, done, violations); });
        std::jthread writer([&] {
            try {
                for (std::int64_t chunk = 0; chunk < kChunks; ++chunk) {
                    const std::int64_t first = chunk * kFramesPerChunk;
                    // The two tentative frames hold the same scores that the next chunk delivers
                    // as final.
                    const auto update = timeline.addPredictions(predictions(first, kFramesPerChunk),
                                                                predictions(first + kFramesPerChunk, 2));
                    finalizedSegments += static_cast<std::int64_t>(update.finalizedSegments.size());
                }
            } catch (...) {
                writerFailure = std::current_exception(); // the readers must still be released
            }
            // Placed after the catch so that it runs on failure too; otherwise joining the readers
            // would never return.
            done = true;
        });
    }
    if (writerFailure)
        std::rethrow_exception(writerFailure);
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(timeline.numFinalizedFrames(), kChunks * kFramesPerChunk);
    std::int64_t stored = 0;
    for (const auto &[slot, speaker] : timeline.speakers())
        stored += speaker->finalizedSegmentCount();
    EXPECT_EQ(stored, finalizedSegments);
    // Guards against a run that passes for lack of segments. The pattern yields about 1000, 750
    // and 600 runs for the three slots over 6000 frames, far above 750.
    EXPECT_GT(finalizedSegments, kChunks / 2);
}

} // namespace sonvale
