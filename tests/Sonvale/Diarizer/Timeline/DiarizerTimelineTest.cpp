/*
 * Checks how a timeline turns per-frame speaker scores into segments and keeps its cursor, stored
 * scores, detectors and speakers in step. A table of chunk sequences covers the segmentation
 * rules; the remaining tests cover storage limits, refused input, finalizing, rebuilding,
 * resetting, slot management and snapshots. Scores are interleaved, one value per slot for each
 * frame, and segment ranges are half-open. Finalized input advances the cursor, while tentative
 * input is a preview that the next chunk replaces. Many tests therefore feed a chunk that leaves a
 * run open and then look at both the speakers and the per-slot scratches.
 */
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/DiarizerTimelineError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace sonvale {

namespace {

// Serves both as a missing score in the input and as the expected answer for a frame that is not
// held.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The range is [start, end). Whether the segment is final is not part of the row, since it follows
// from the list the row stands in.
struct Expected {
    std::int64_t slot, start, end;
    float activity;
};

// One call to addPredictions. With two slots, {0.1, 0.9, 0.9, 0.1} means frame 0 scores 0.1 and
// 0.9, and frame 1 scores 0.9 and 0.1.
struct Chunk {
    std::vector<float> finalized;
    std::vector<float> tentative;
    // What the update of this chunk reports.
    std::vector<Expected> finalizedSegments;
    std::vector<Expected> tentativeSegments;
};

// The configure step changes a default one-slot configuration before the timeline is built, so it
// may also raise the slot count.
struct ExampleCase {
    std::string name;
    std::function<void(DiarizerTimelineConfig &)> configure;
    std::vector<Chunk> chunks;
};

// The size assertion leaves this helper before the loop could index past the end, but the calling
// test goes on with its next check. Activity is compared with a tolerance because it is a computed
// mean.
void expectSegments(const std::vector<DiarizerSegment> &actual, const std::vector<Expected> &expected, bool finalized,
                    const std::string &where) {
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &segment = actual[i];
        EXPECT_EQ(segment.speakerIndex, expected[i].slot) << where << " #" << i;
        EXPECT_EQ(segment.startFrame, expected[i].start) << where << " #" << i;
        EXPECT_EQ(segment.endFrame, expected[i].end) << where << " #" << i;
        EXPECT_NEAR(segment.activity, expected[i].activity, 1e-5) << where << " #" << i;
        EXPECT_EQ(segment.isFinalized, finalized) << where << " #" << i;
    }
}

// Keeps the relative order, which the comparison with a speaker's own list relies on.
std::vector<DiarizerSegment> ofSlot(const std::vector<DiarizerSegment> &segments, std::int64_t slot) {
    std::vector<DiarizerSegment> kept;
    for (const auto &segment : segments)
        if (segment.speakerIndex == slot)
            kept.push_back(segment);
    return kept;
}

void withSlots(DiarizerTimelineConfig &config, std::int64_t slots) {
    config.numSpeakers = slots;
}

// Thresholds row: 0.5 at frame 0 does not start a run, 0.6 at frame 1 does, and 0.5 at frame 2
// keeps it going until the NaN at frame 3, giving [1, 3) with mean 0.55. In the logit row a score
// of 0.9 becomes ln(0.9 / 0.1), which is ln 9. In the pad rows the run [1, 2) grows to [0, 3);
// with four frames it stays tentative, as a run starting at frame 4 would pad back to 3 and touch
// it.
const std::vector<ExampleCase> &examples() {
    const auto plain = [](DiarizerTimelineConfig &) {};
    // Bridging across chunks: speech at frames 0 and 3 leaves a gap of two, which a minimum off of
    // 2 joins into [0, 4). The activity is (0.9 + 0.7) / 2 = 0.8, so the silent frames are left
    // out of the mean. The first chunk can report the run only as tentative, because a single
    // silent frame does not settle the gap. When the bridged run is itself shorter than the
    // minimum on, it is discarded and its 0.7 does not enter the mean, leaving [0, 2) at 0.9.
    static const std::vector<ExampleCase> cases = {
        {"one run, mean activity of its frames", plain, {{{0.2f, 0.9f, 0.8f, 0.1f, 0.1f}, {}, {{0, 1, 3, 0.85f}}, {}}}},
        {"tentative trailing run, then finalized",
         plain,
         {{{0.2f, 0.9f}, {0.9f, 0.9f}, {}, {{0, 1, 4, 0.9f}}}, {{0.9f, 0.1f}, {}, {{0, 1, 3, 0.9f}}, {}}}},
        {"minimum off bridges a gap of two",
         [](auto &c) { c.minFramesOff = 2; },
         {{{0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 4, 0.9f}}, {}}}},
        {"minimum off does not bridge a gap of three",
         [](auto &c) { c.minFramesOff = 2; },
         {{{0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 1, 0.9f}, {0, 4, 5, 0.9f}}, {}}}},
        {"minimum off bridges across chunks",
         [](auto &c) { c.minFramesOff = 2; },
         {{{0.9f, 0.1f}, {}, {}, {{0, 0, 1, 0.9f}}},
          {{0.1f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 4, 0.8f}}, {}}}},
        {"minimum on drops a short run",
         [](auto &c) { c.minFramesOn = 2; },
         {{{0.9f, 0.1f, 0.9f, 0.9f, 0.1f}, {}, {{0, 2, 4, 0.9f}}, {}}}},
        {"a short run bridged to a pending segment is dropped, the segment kept",
         [](auto &c) { c.minFramesOn = c.minFramesOff = 2; },
         {{{0.9f, 0.9f, 0.1f, 0.1f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 2, 0.9f}}, {}}}},
        {"a short trailing run bridged to a pending segment shows the segment as it stands",
         [](auto &c) { c.minFramesOn = c.minFramesOff = 2; },
         {{{0.9f, 0.9f, 0.1f}, {0.1f, 0.9f}, {}, {{0, 0, 2, 0.9f}}}}},
        {"pads within the horizon",
         [](auto &c) { c.onsetPadFrames = c.offsetPadFrames = 1; },
         {{{0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 3, 0.9f}}, {}}}},
        {"pads past the horizon stay pending",
         [](auto &c) { c.onsetPadFrames = c.offsetPadFrames = 1; },
         {{{0.1f, 0.9f, 0.1f, 0.1f}, {}, {}, {{0, 0, 3, 0.9f}}}}},
        {"thresholds are strict for onset, inclusive for offset; NaN ends runs",
         plain,
         {{{0.5f, 0.6f, 0.5f, kNaN, 0.9f, 0.9f, kNaN, kNaN, 0.1f, 0.1f}, {}, {{0, 1, 3, 0.55f}, {0, 4, 6, 0.9f}}, {}}}},
        {"logit activity",
         [](auto &c) { c.activityType = DiarizerActivityType::logits; },
         {{{0.2f, 0.9f, 0.1f}, {}, {{0, 1, 2, std::log(9.0f)}}, {}}}},
        {"outputs ordered by slot, then time",
         [](auto &c) { withSlots(c, 2); },
         {{{0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f},
           {0.1f, 0.9f},
           {{0, 1, 2, 0.9f}, {0, 3, 4, 0.9f}, {1, 0, 1, 0.9f}},
           {{1, 5, 6, 0.9f}}}}},
    };
    return cases;
}

} // namespace

TEST(DiarizerTimeline, TurnsPredictionsIntoSegments) {
    for (const auto &example : examples()) {
        SCOPED_TRACE(example.name);
        auto config = DiarizerTimelineConfig::defaultConfig(1, 0.08f);
        example.configure(config);
        // A fresh timeline for each case, so no open run or cursor leaks into the next one.
        DiarizerTimeline timeline(config);
        std::vector<DiarizerSegment> allFinalized;
        // Lives outside the chunk loop because the last update's tentative segments are needed
        // after it.
        DiarizerTimelineUpdate update;
        for (std::size_t c = 0; c < example.chunks.size(); ++c) {
            const auto &chunk = example.chunks[c];
            update = timeline.addPredictions(chunk.finalized, chunk.tentative);
            expectSegments(update.finalizedSegments, chunk.finalizedSegments, true, "chunk " + std::to_string(c));
            expectSegments(update.tentativeSegments, chunk.tentativeSegments, false, "chunk " + std::to_string(c));
            // Finalized segments add up over the chunks, whereas tentative ones are replaced with
            // each update.
            allFinalized.insert(allFinalized.end(), update.finalizedSegments.begin(), update.finalizedSegments.end());
        }
        // The speakers hold every finalized segment and only the latest tentative ones, for the slots that spoke.
        for (std::int64_t slot = 0; slot < config.numSpeakers; ++slot) {
            const auto speakers = timeline.speakers();
            const auto finalized = ofSlot(allFinalized, slot);
            const auto tentative = ofSlot(update.tentativeSegments, slot);
            // A speaker comes into being with its slot's first segment, so a silent slot has no
            // entry at all.
            if (finalized.empty() && tentative.empty()) {
                EXPECT_FALSE(speakers.contains(slot));
                continue;
            }
            ASSERT_TRUE(speakers.contains(slot));
            const auto &speaker = *speakers.at(slot);
            EXPECT_EQ(speaker.finalizedSegments(), finalized) << "slot " << slot;
            EXPECT_EQ(speaker.tentativeSegments(), tentative) << "slot " << slot;
            EXPECT_EQ(speaker.index(), slot);
            // Speakers created by detection carry no name until one is given.
            EXPECT_FALSE(speaker.name());
        }
    }
}

TEST(DiarizerTimeline, SegmentsAreOnlyReturnedWhenNotStored) {
    auto config = DiarizerTimelineConfig::defaultConfig(1, 0.08f);
    // Detection still runs and reports its segments, but no speakers are created to hold them.
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions({0.9f, 0.1f}, {0.9f});
    EXPECT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimeline, TracksCursorAndDurations) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.5f));
    // Six values over two slots are three frames, and two values are one frame. The start frame
    // reported is the cursor before the chunk was added.
    const auto update = timeline.addPredictions({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0.7f, 0.8f});
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 3);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 1);
    // The empty tentative part also wipes the tentative frame left by the call before.
    EXPECT_EQ(timeline.addPredictions({0.1f, 0.1f}, {}).chunkResult.startFrame, 3);
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    // Without finalized input the cursor stays at 4; the two tentative frames lie beyond it and
    // count towards the total of 6.
    timeline.addPredictions({}, {0.1f, 0.1f, 0.2f, 0.2f});
    EXPECT_EQ(timeline.numTentativeFrames(), 2);
    EXPECT_EQ(timeline.numFrames(), 6);
    EXPECT_FLOAT_EQ(timeline.finalizedDuration(), 2.0f);
    EXPECT_FLOAT_EQ(timeline.tentativeDuration(), 1.0f);
    EXPECT_FLOAT_EQ(timeline.duration(), 3.0f);
    EXPECT_EQ(timeline.speakerCapacity(), 2);
}

TEST(DiarizerTimeline, ChunksArePlacedAtTheCursorAndAdvanceByTheirStatedCount) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(1, 0.1f));
    // The chunk claims to start at frame 100, yet its frames are placed at the cursor, which is 0.
    // The claimed start is handed back unchanged in the update but does not shift the segments.
    const DiarizerChunkResult chunk(100, {0.1f, 0.9f}, 2, {0.3f}, 1);
    const auto update = timeline.addChunk(chunk);
    ASSERT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments[0].startFrame, 1);
    EXPECT_EQ(update.chunkResult.startFrame, 100);
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    // The first tentative frame directly follows the two finalized ones, hence frame 2.
    EXPECT_EQ(timeline.tentativeProbability(0, 2), 0.3f);
}

TEST(DiarizerTimeline, KeepsOnlyTheNewestStoredFrames) {
    auto config = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    // The cap counts frames, not values: two frames of two slots are four floats.
    config.maxStoredFrames = 2;
    DiarizerTimeline timeline(config);
    timeline.addPredictions({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {});
    timeline.addPredictions({0.7f, 0.8f, 0.9f, 1.0f}, {0.11f, 0.12f});
    // Five frames have gone in, so the stored ones are frames 3 and 4. The cursor still counts the
    // dropped frames; lookups need that to map a frame to its place in the shortened array.
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector{0.7f, 0.8f, 0.9f, 1.0f}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    struct Case {
        std::int64_t speaker, frame;
        float finalized, tentative;
    };
    // Naming the type once is enough for the list to be deduced; the braces after it convert. The
    // rows cover a trimmed frame, both stored frames, the tentative frame 5, slots outside the
    // range and frames beyond either end. The extreme 64-bit values would overflow careless index
    // arithmetic.
    for (auto c : {Case{0, 2, kNaN, kNaN},
                   {0, 3, 0.7f, kNaN},
                   {1, 4, 1.0f, kNaN},
                   {0, 5, kNaN, 0.11f},
                   {1, 5, kNaN, 0.12f},
                   {2, 4, kNaN, kNaN},
                   {-1, 4, kNaN, kNaN},
                   {0, 6, kNaN, kNaN},
                   {0, std::numeric_limits<std::int64_t>::min(), kNaN, kNaN},
                   {0, std::numeric_limits<std::int64_t>::max(), kNaN, kNaN}}) {
        const auto where = std::to_string(c.speaker) + "@" + std::to_string(c.frame);
        const float finalized = timeline.probability(c.speaker, c.frame);
        const float tentative = timeline.tentativeProbability(c.speaker, c.frame);
        // This matcher treats NaN as equal to NaN, which an ordinary float comparison would not.
        EXPECT_THAT(finalized, ::testing::NanSensitiveFloatEq(c.finalized)) << where;
        EXPECT_THAT(tentative, ::testing::NanSensitiveFloatEq(c.tentative)) << where;
    }
    // The tentative frame 5 joins the stored ones and the cap applies again, so frame 3 falls out.
    timeline.finalize();
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector{0.9f, 1.0f, 0.11f, 0.12f}));
}

TEST(DiarizerTimeline, StoresNoPredictionsWithACapOfZeroOrBelow) {
    // A negative cap behaves like zero.
    for (std::int64_t cap : {0, -3}) {
        auto config = DiarizerTimelineConfig::defaultConfig(1, 0.08f);
        config.maxStoredFrames = cap;
        DiarizerTimeline timeline(config);
        // Segmentation does not depend on stored scores: the run [0, 2) is still found and the
        // cursor still moves by four.
        const auto update = timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {0.9f});
        EXPECT_TRUE(timeline.finalizedPredictions().empty()) << cap;
        EXPECT_EQ(timeline.numFinalizedFrames(), 4);
        EXPECT_EQ(update.finalizedSegments.size(), 1u);
        EXPECT_TRUE(std::isnan(timeline.probability(0, 3)));
        // The tentative frame's scores are not kept, but the frame itself counts, taking the
        // cursor from 4 to 5.
        timeline.finalize();
        EXPECT_TRUE(timeline.finalizedPredictions().empty()) << cap;
        EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    }
}

TEST(DiarizerTimeline, RefusesMisalignedPredictionsWithoutChangingAnything) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    // Leaves slot 0 in the middle of a run with a tentative segment, so a partly applied call
    // would show up in the comparisons below.
    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f, 0.1f});
    const auto before = timeline.takeSnapshot();
    // Seven values cannot be split into frames of four slots; four values are exactly one frame.
    const std::vector<float> seven(7, 0.9f), four(4, 0.9f);

    struct Case {
        std::function<void()> call;
        const char *message;
    };
    const char *finalizedMessage = "The number of finalized predictions (7) isn't a multiple of the speaker count (4).";
    const char *tentativeMessage = "The number of tentative predictions (7) isn't a multiple of the speaker count (4).";
    // When both arrays are misaligned the finalized one is reported. The rows with a good
    // finalized array and a bad tentative one matter most: both sizes must be checked before
    // anything is stored or, for the rebuild, cleared.
    const std::vector<Case> cases = {
        {[&] { timeline.addPredictions(seven, four); }, finalizedMessage},
        {[&] { timeline.addPredictions(seven, seven); }, finalizedMessage},
        {[&] { timeline.addPredictions(four, seven); }, tentativeMessage},
        {[&] { timeline.addChunk(DiarizerChunkResult(0, seven, 1, {}, 0)); }, finalizedMessage},
        {[&] { timeline.rebuild(four, seven, false, true); }, tentativeMessage},
    };
    for (const auto &c : cases) {
        try {
            c.call();
            // Reached only if the call did not throw. It records a failure without throwing, so
            // the state checks below still run.
            ADD_FAILURE() << c.message;
        } catch (const DiarizerTimelineError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        const auto after = timeline.takeSnapshot();
        EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
        EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
        EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
        EXPECT_EQ(after.scratches, before.scratches);
        // Asserted because the lookup of slot 0 below needs the entry.
        ASSERT_EQ(after.speakers.size(), 1u);
        EXPECT_EQ(after.speakers.at(0).tentativeSegments, before.speakers.at(0).tentativeSegments);
    }
    EXPECT_THROW(DiarizerTimeline(seven, DiarizerTimelineConfig::defaultConfig(4, 0.08f), true), DiarizerTimelineError);
}

TEST(DiarizerTimeline, RefusesFewerThanOneSlot) {
    for (std::int64_t slots : {0, -2}) {
        try {
            DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(slots, 0.08f));
            ADD_FAILURE() << slots;
        } catch (const DiarizerTimelineError &error) {
            EXPECT_EQ(error.kind(), DiarizerTimelineErrorKind::invalidSpeakerCount);
        }
    }
    EXPECT_STREQ(DiarizerTimelineError::invalidSpeakerCount(0).what(),
                 "A diarizer timeline needs at least one speaker slot, not 0.");
    // Building from a snapshot has to apply the same slot check as building from a configuration.
    DiarizerTimeline::ConfiguredSnapshot empty{DiarizerTimelineConfig::defaultConfig(0, 0.08f), {}};
    // The braces are needed: with parentheses the statement would declare a new variable called
    // empty instead of building a timeline from the snapshot.
    EXPECT_THROW(DiarizerTimeline{empty}, DiarizerTimelineError);
}

TEST(DiarizerTimeline, FinalizeMakesTentativeFramesAndSegmentsFinal) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(1, 0.08f));
    // Speech starts at frame 1 and runs through both tentative frames, so the open segment is [1,
    // 4) with the cursor at 2.
    timeline.addPredictions({0.2f, 0.9f}, {0.9f, 0.9f});
    // Finalizing moves the frames and segments but does not feed the tentative scores through the
    // detectors, so the scratches must come out the same.
    const auto scratches = timeline.takeSnapshot().scratches;
    timeline.finalize();
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector{0.2f, 0.9f, 0.9f, 0.9f}));
    EXPECT_EQ(timeline.takeSnapshot().scratches, scratches);
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    const auto finalized = speaker->finalizedSegments();
    ASSERT_EQ(finalized.size(), 1u);
    // The segment changes lists as it is and keeps its false flag, so being in the finalized list
    // does not imply that isFinalized is set.
    EXPECT_EQ(finalized[0], DiarizerSegment(0, 1, 4, false, 0.08f));
    EXPECT_FALSE(finalized[0].isFinalized);
}

TEST(DiarizerTimeline, RebuildsFromWholeArrays) {
    auto config = DiarizerTimelineConfig::defaultConfig(1, 0.08f);
    config.maxStoredFrames = 1;
    DiarizerTimeline timeline(config);
    // Gives the timeline an older segment [0, 3), which must be gone after the rebuild.
    timeline.addPredictions({0.9f, 0.9f, 0.9f, 0.1f}, {});
    timeline.upsertSpeaker("Ann", 0);

    // The third argument keeps the existing speakers, so the name Ann survives while her segments
    // are replaced. Segmentation covers the whole array even though the cap of one leaves just the
    // last score stored. Passing false last leaves the trailing run tentative and the cursor at 3.
    const auto update = timeline.rebuild({0.1f, 0.9f, 0.1f}, {0.9f}, true, false);
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.finalizedSegments[0], DiarizerSegment(0, 1, 2, true, 0.08f));
    ASSERT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments[0], DiarizerSegment(0, 3, 4, false, 0.08f));
    // A rebuild starts counting again at frame 0 instead of continuing from the old cursor of 4.
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 3);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 1);
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector{0.1f}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->name(), "Ann");
    EXPECT_EQ(speaker->finalizedSegments(), (std::vector{DiarizerSegment(0, 1, 2, true, 0.08f)}));

    // Marked as complete, the array's open run at the end is closed as [1, 3). It lands in the
    // finalized list with its flag still false, as after a call to finalize.
    DiarizerTimeline complete({0.1f, 0.9f, 0.9f}, config, true);
    EXPECT_EQ(complete.numFinalizedFrames(), 3);
    EXPECT_EQ(complete.speakers().at(0)->finalizedSegments(), (std::vector{DiarizerSegment(0, 1, 3, false, 0.08f)}));
    EXPECT_FALSE(complete.speakers().at(0)->name());
}

TEST(DiarizerTimeline, ResetsKeepSpeakersOnlyWhenAsked) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(3, 0.08f));
    // Slots 0 and 1 each finish a segment [0, 1), and the tentative frame adds speech for slots 0
    // and 2. All three slots therefore have speakers.
    timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.9f});
    const auto named = timeline.upsertSpeaker("Ann", 0);
    const auto dropped = timeline.speakers().at(1);
    ASSERT_TRUE(dropped->hasSegments());

    // Ann alone passes the predicate; the unnamed speakers in slots 1 and 2 are dropped.
    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker &speaker) { return speaker.name().has_value(); });
    EXPECT_EQ(timeline.speakers().size(), 1u);
    // The kept speaker is the same object and not a copy, so pointers held by callers stay valid.
    EXPECT_EQ(timeline.speakers().at(0), named);
    EXPECT_FALSE(named->hasSegments());
    EXPECT_TRUE(dropped->hasSegments()); // a dropped speaker keeps what its holder saw
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    // The detectors are blanked but there is still one for each of the three slots, whichever
    // speakers remain.
    EXPECT_EQ(timeline.takeSnapshot().scratches, std::vector<DiarizerTimeline::SegmentScratch>(3));

    // Slot 1 lost its speaker above and gets a new one here, which makes two together with Ann.
    timeline.addPredictions({0.1f, 0.9f, 0.1f}, {});
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 2u);
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_EQ(named->name(), "Ann");
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimeline, FindsSlotsForNamedSpeakers) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    timeline.upsertSpeaker("zero", 0);
    const auto two = timeline.upsertSpeaker("two", 2);
    // Without an index the lowest free slot is taken: 0 and 2 are occupied, so this gives 1, and
    // the next such call gives 3.
    const auto searched = timeline.upsertSpeaker("Ann", std::nullopt);
    ASSERT_TRUE(searched);
    EXPECT_EQ(searched->index(), 1);
    EXPECT_EQ(searched->name(), "Ann");
    EXPECT_EQ(timeline.upsertSpeaker("Bea", std::nullopt)->index(), 3);

    struct Case {
        std::optional<std::int64_t> index;
    };
    // With all four slots taken a search finds nothing, and the indexes 4 and -1 lie just outside
    // the range. The 99 merely labels the case without an index in failure output.
    for (auto c : {Case{std::nullopt}, {4}, {-1}})
        EXPECT_FALSE(timeline.upsertSpeaker("Cy", c.index)) << c.index.value_or(99);
    EXPECT_EQ(timeline.speakers().size(), 4u);

    // Naming an occupied slot renames its speaker; no name clears it.
    EXPECT_EQ(timeline.upsertSpeaker("Two", 2), two);
    EXPECT_EQ(two->name(), "Two");
    timeline.upsertSpeaker(std::nullopt, 2);
    EXPECT_FALSE(two->name());
}

TEST(DiarizerTimeline, ReplacingASpeakerCanCarryTheRunInProgress) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    // Slot 0 finished a segment [0, 1) and is speaking again from frame 2.
    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f}, {0.9f, 0.1f});
    const auto previous = timeline.speakers().at(0);
    // Slot 7 does not exist in this timeline; inserting the speaker at slot 0 must overwrite that
    // index.
    auto replacement = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), 7, "Ann");

    // With the transfer, the open run [2, 4) moves to the new speaker while the finished segment
    // [0, 1) stays with the old one. A segment thus belongs to whoever held the slot when it was
    // finalized.
    EXPECT_EQ(timeline.upsertSpeaker(replacement, 0, true), replacement);
    EXPECT_EQ(replacement->index(), 0);
    EXPECT_EQ(timeline.speakers().at(0), replacement);
    EXPECT_EQ(replacement->tentativeSegments(), (std::vector{DiarizerSegment(0, 2, 4, false, 0.08f)}));
    EXPECT_EQ(previous->finalizedSegments(), (std::vector{DiarizerSegment(0, 0, 1, true, 0.08f)}));
    EXPECT_EQ(previous->tentativeSegmentCount(), 0);

    // The run continues for the new speaker.
    const auto update = timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    // The run began at frame 2, before the replacement. Its start survives because the slot's
    // detector was left running.
    EXPECT_EQ(update.finalizedSegments[0], DiarizerSegment(0, 2, 4, true, 0.08f));
    EXPECT_EQ(replacement->finalizedSegments(), update.finalizedSegments);

    // Without the transfer the slot's detector starts over: the next frame begins a new run.
    timeline.addPredictions({0.9f, 0.1f}, {0.9f, 0.1f});
    auto other = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), 0);
    // The detector is in the middle of a run at this point, so a blank scratch afterwards proves
    // that it was reset.
    timeline.upsertSpeaker(other, 0, false);
    EXPECT_EQ(timeline.takeSnapshot().scratches[0], DiarizerTimeline::SegmentScratch{});
    EXPECT_FALSE(other->hasSegments());
    // A null speaker is refused with an empty result, even though the slot is free.
    EXPECT_FALSE(timeline.upsertSpeaker(nullptr, 1, false));
}

TEST(DiarizerTimeline, RemovesSpeakersBySlot) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    // A single speaking frame leaves slot 1 with a run still open.
    timeline.addPredictions({0.1f, 0.9f}, {});
    const auto speaker = timeline.speakers().at(1);
    EXPECT_FALSE(timeline.removeSpeaker(2, true));
    EXPECT_FALSE(timeline.removeSpeaker(-1, true));
    EXPECT_FALSE(timeline.removeSpeaker(0, false));
    // The refused removals, two outside the range and one of an empty slot, must not have touched
    // the run in slot 1.
    EXPECT_TRUE(timeline.takeSnapshot().scratches[1].speaking);
    // The removed speaker is handed back, and here the slot's detector is cleared with it, so
    // later speech cannot extend the old run.
    EXPECT_EQ(timeline.removeSpeaker(1, true), speaker);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_EQ(timeline.takeSnapshot().scratches[1], DiarizerTimeline::SegmentScratch{});
}

TEST(DiarizerTimeline, RollbackRestoresStateIntoTheCurrentSpeakers) {
    for (bool keepingSpeakers : {false, true}) {
        SCOPED_TRACE(keepingSpeakers);
        DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(3, 0.08f));
        timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
        const auto first = timeline.speakers().at(0);
        const auto snapshot = timeline.takeSnapshot();

        // Renaming after the snapshot makes the two modes differ: the snapshot itself holds no
        // name for slot 0.
        timeline.upsertSpeaker("Ann", 0);
        // Brings in speakers for slots 1 and 2 that the snapshot does not know, and moves the
        // cursor from 2 to 4.
        timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.9f});
        ASSERT_EQ(timeline.speakers().size(), 3u);

        timeline.rollback(snapshot, keepingSpeakers);
        EXPECT_EQ(timeline.numFinalizedFrames(), 2);
        EXPECT_EQ(timeline.finalizedPredictions(), snapshot.finalizedPredictions);
        EXPECT_TRUE(timeline.tentativePredictions().empty());
        EXPECT_EQ(timeline.takeSnapshot().scratches, snapshot.scratches);
        // State is written back into the existing speaker object, so a pointer taken before the
        // rollback still refers to slot 0.
        EXPECT_EQ(timeline.speakers().at(0), first);
        EXPECT_EQ(first->finalizedSegments(), snapshot.speakers.at(0).finalizedSegments);
        // Keeping speakers protects the newer name and the two later speakers; otherwise the name
        // is cleared and slots 1 and 2 are emptied.
        EXPECT_EQ(first->name(), keepingSpeakers ? std::optional<std::string>("Ann") : std::nullopt);
        EXPECT_EQ(timeline.speakers().size(), keepingSpeakers ? 3u : 1u);
    }
}

TEST(DiarizerTimeline, RestoresFromSnapshots) {
    DiarizerTimeline original(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    // Both slots are left in the middle of a run: slot 0 since frame 0, slot 1 since frame 1.
    original.addPredictions({0.9f, 0.1f, 0.9f, 0.9f}, {0.1f, 0.9f});
    original.upsertSpeaker("Ann", 0);
    const auto snapshot = original.takeSnapshot();

    // This form carries its own configuration; the constructor further down takes a snapshot and a
    // configuration separately.
    DiarizerTimeline restored(DiarizerTimeline::ConfiguredSnapshot{original.config(), snapshot});
    EXPECT_EQ(restored.numFinalizedFrames(), 2);
    EXPECT_EQ(restored.tentativePredictions(), snapshot.tentativePredictions);
    EXPECT_EQ(restored.speakers().size(), 2u);
    EXPECT_EQ(restored.speakers().at(0)->name(), "Ann");
    // Restored speakers are new objects with new ids, so the two timelines do not share any
    // speaker.
    EXPECT_NE(restored.speakers().at(0)->id(), original.speakers().at(0)->id());
    // Both continue the same open run alike.
    EXPECT_EQ(restored.addPredictions({0.1f, 0.1f}, {}).finalizedSegments,
              original.addPredictions({0.1f, 0.1f}, {}).finalizedSegments);

    // The snapshot contains speakers, but a configuration that stores no segments leaves them out.
    // Scores and cursor are restored regardless.
    auto unstored = original.config();
    unstored.storeSegments = false;
    DiarizerTimeline withoutSpeakers(snapshot, unstored);
    EXPECT_TRUE(withoutSpeakers.speakers().empty());
    EXPECT_EQ(withoutSpeakers.finalizedPredictions(), snapshot.finalizedPredictions);
    EXPECT_EQ(withoutSpeakers.numFinalizedFrames(), 2);

    // A snapshot of fewer slots still leaves one detector per slot.
    DiarizerTimeline wider(snapshot, DiarizerTimelineConfig::defaultConfig(3, 0.08f));
    // Three values are one frame for three slots, so this reaches the third detector, which the
    // two-slot snapshot has no state for.
    EXPECT_NO_THROW(wider.addPredictions({0.9f, 0.9f, 0.9f}, {}));
}

} // namespace sonvale
