/*
 * Pins the value types around the diarizer timeline: configuration, activity functions, segments,
 * chunk results and errors. Each test builds its own values and shares no state with the others.
 * Much of it concerns the conversion between seconds and whole frames, which both the
 * configuration and segments built from times go through. The rest fixes behaviour at the edges,
 * such as empty segments, indexes outside a chunk and durations that have no frame count.
 */
#include "Sonvale/Diarizer/DiarizerChunkResult.hpp"
#include "Sonvale/Diarizer/DiarizerSegment.hpp"
#include "Sonvale/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonvale/Diarizer/DiarizerTimelineError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {

namespace {

// Every other duration is zero, so the rounding seen in a test comes from the onset pad and the
// frame duration alone.
DiarizerTimelineConfig secondsConfig(float onsetPadSeconds, std::optional<float> frameDuration = 0.08f) {
    return DiarizerTimelineConfig::withDurations(std::nullopt, frameDuration, 0.5f, 0.5f, onsetPadSeconds, 0.0f, 0.0f,
                                                 0.0f, DiarizerActivityType::sigmoids, std::nullopt, true);
}

} // namespace

TEST(DiarizerTimelineConfig, PresetsAndDefaults) {
    const auto config = DiarizerTimelineConfig::defaultConfig(3, 0.04f);
    EXPECT_EQ(config.numSpeakers, 3);
    EXPECT_EQ(config.frameDurationSeconds, 0.04f);
    EXPECT_EQ(config.onsetThreshold, 0.5f);
    EXPECT_EQ(config.offsetThreshold, 0.5f);
    // One sum stands for four zero checks, which works as long as none of the counts is negative.
    EXPECT_EQ(config.onsetPadFrames + config.offsetPadFrames + config.minFramesOn + config.minFramesOff, 0);
    EXPECT_FALSE(config.maxStoredFrames);
    EXPECT_EQ(config.activityType, DiarizerActivityType::sigmoids);
    EXPECT_TRUE(config.storeSegments);

    auto sortformer = DiarizerTimelineConfig::defaultConfig(4, 0.08f);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(), sortformer);

    // Leaving out the speaker count and frame duration falls back to one speaker and 0.08 s, while
    // the arguments that are given must come through unchanged.
    const auto unspecified = DiarizerTimelineConfig::withDurations(std::nullopt, std::nullopt, 0.3f, 0.2f, 0.0f, 0.0f,
                                                                   0.0f, 0.0f, DiarizerActivityType::logits, 7, false);
    EXPECT_EQ(unspecified.numSpeakers, 1);
    EXPECT_EQ(unspecified.frameDurationSeconds, 0.08f);
    EXPECT_EQ(unspecified.maxStoredFrames, 7);
    EXPECT_FALSE(unspecified.storeSegments);
}

TEST(DiarizerTimelineConfig, SecondsRoundToFramesHalvesAwayFromZero) {
    struct Case {
        float seconds;
        std::int64_t frames;
    };
    // At 0.08 s a frame, 0.12 s is 1.5 frames and becomes 2, and -0.12 s becomes -2. The 0.2 s
    // case is 2.5 frames and must give 3, which tells this rule from rounding halves to even,
    // where it would give 2.
    for (auto [seconds, frames] : {Case{0.1f, 1}, {0.12f, 2}, {0.2f, 3}, {0.0f, 0}, {-0.12f, -2}, {0.03f, 0}})
        EXPECT_EQ(secondsConfig(seconds).onsetPadFrames, frames) << seconds;

    // Only the frame count is stored, so 0.12 s reads back as 2 * 0.08 = 0.16 s. The setters round
    // the same way: 0.25 s is 3.125 frames and gives 3, 0.041 s is just over half a frame and
    // gives 1.
    auto config = secondsConfig(0.12f);
    EXPECT_FLOAT_EQ(config.onsetPadSeconds(), 0.16f);
    config.setOffsetPadSeconds(0.25f);
    config.setMinDurationOn(0.4f);
    config.setMinDurationOff(0.041f);
    EXPECT_EQ(config.offsetPadFrames, 3);
    EXPECT_EQ(config.minFramesOn, 5);
    EXPECT_EQ(config.minFramesOff, 1);
    EXPECT_FLOAT_EQ(config.minDurationOn(), 0.4f);
}

TEST(DiarizerTimelineConfig, RefusesDurationsWithoutAFrameCount) {
    struct Case {
        float seconds, frameDuration;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The quotients are infinite, NaN, infinite, NaN and about 1e40. None fits a 64-bit frame
    // count, and converting such a value to an integer is undefined in C++, so an error has to
    // come first.
    for (auto [seconds, frameDuration] :
         {Case{0.1f, 0.0f}, {0.0f, 0.0f}, {inf, 0.08f}, {nan, 0.08f}, {1e30f, 1e-10f}}) {
        try {
            secondsConfig(seconds, frameDuration);
            ADD_FAILURE() << seconds << " / " << frameDuration;
        } catch (const DiarizerTimelineError &error) {
            EXPECT_EQ(error.kind(), DiarizerTimelineErrorKind::unrepresentableDuration);
        }
    }
    EXPECT_STREQ(DiarizerTimelineError::unrepresentableDuration(0.1f, 0.0f).what(),
                 "A duration of 0.1 seconds can't be counted in frames of 0 seconds.");
    EXPECT_THROW(DiarizerSegment::fromTimes(0, 1.0f, 2.0f, true, 0.0f), DiarizerTimelineError);
    // A zero frame duration is accepted while all durations are zero; the first setter that must
    // divide by it throws and leaves the old count in place.
    auto config = DiarizerTimelineConfig::defaultConfig(1, 0.0f);
    EXPECT_THROW(config.setMinDurationOff(0.5f), DiarizerTimelineError);
    EXPECT_EQ(config.minFramesOff, 0);
}

TEST(DiarizerActivityType, LogitsClampThenTakeLogOdds) {
    const auto logit = evaluationFunction(DiarizerActivityType::logits);
    const auto sigmoid = evaluationFunction(DiarizerActivityType::sigmoids);
    // Inputs are clamped to 1e-6 and 0.999999 before the log odds, which keeps 0 and 1 finite. The
    // limits are computed in float as the function would, since 1 - 0.999999f is not exactly 1e-6:
    // the results are about -13.82 and 13.80, not mirror images.
    const float lowest = std::log(1e-6f / (1.0f - 1e-6f));
    const float highest = std::log(0.999999f / (1.0f - 0.999999f));
    EXPECT_FLOAT_EQ(logit(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(logit(0.0f), lowest);
    EXPECT_FLOAT_EQ(logit(-3.0f), lowest);
    EXPECT_FLOAT_EQ(logit(1.0f), highest);
    EXPECT_FLOAT_EQ(logit(0.9f), std::log(9.0f));
    // NaN has to survive the clamp instead of turning into one of the limits.
    EXPECT_TRUE(std::isnan(logit(std::nanf(""))));
    EXPECT_EQ(sigmoid(0.7f), 0.7f);
}

TEST(DiarizerSegment, DerivedTimesAndLabel) {
    const DiarizerSegment segment(2, 10, 20, true, 0.25f);
    EXPECT_FLOAT_EQ(segment.startTime(), 2.5f);
    EXPECT_FLOAT_EQ(segment.endTime(), 5.0f);
    EXPECT_EQ(segment.length(), 10);
    EXPECT_FLOAT_EQ(segment.duration(), 2.5f);
    // The label shows the speaker index as it is, without adding one.
    EXPECT_EQ(segment.speakerLabel(), "Speaker 2");
    EXPECT_EQ(segment.activity, 0.0f);

    // 0.1 s is 1.25 frames and 0.12 s is 1.5, giving frames 1 and 2. Two segments built from the
    // same times still get different ids.
    const auto fromTimes = DiarizerSegment::fromTimes(1, 0.1f, 0.12f, false, 0.08f, 0.7f);
    EXPECT_EQ(fromTimes.startFrame, 1);
    EXPECT_EQ(fromTimes.endFrame, 2);
    EXPECT_EQ(fromTimes.activity, 0.7f);
    EXPECT_NE(fromTimes.id, DiarizerSegment::fromTimes(1, 0.1f, 0.12f, false, 0.08f).id);
}

TEST(DiarizerSegment, TouchingSegmentsOverlap) {
    struct Case {
        std::int64_t aStart, aEnd, bStart, bEnd;
        bool overlaps;
    };
    // For overlap the end frame counts as part of the segment, so 0-5 and 5-9 overlap while 0-5
    // and 6-9 do not. The last case has one segment wholly inside the other.
    for (auto c : {Case{0, 5, 5, 9, true}, {0, 5, 6, 9, false}, {6, 9, 0, 5, false}, {2, 3, 0, 9, true}}) {
        const DiarizerSegment a(0, c.aStart, c.aEnd, true, 0.1f), b(1, c.bStart, c.bEnd, true, 0.1f);
        EXPECT_EQ(a.overlaps(b), c.overlaps) << c.aStart << "-" << c.aEnd << " vs " << c.bStart << "-" << c.bEnd;
    }
}

TEST(DiarizerSegment, AbsorbWeightsActivityByLengthAndTakesTheHull) {
    DiarizerSegment target(1, 30, 60, true, 0.1f, 0.5f);
    const auto id = target.id;
    // The lengths are 30 and 10, so the activity is (0.5 * 30 + 1.0 * 10) / 40 = 0.625. The hull
    // 5-60 also covers the gap from 15 to 30, which adds no weight. Id, speaker and finalized flag
    // stay those of the target.
    target.absorb(DiarizerSegment(3, 5, 15, false, 0.1f, 1.0f));
    EXPECT_FLOAT_EQ(target.activity, 0.625f);
    EXPECT_EQ(target.startFrame, 5);
    EXPECT_EQ(target.endFrame, 60);
    EXPECT_EQ(target.id, id);
    EXPECT_EQ(target.speakerIndex, 1);
    EXPECT_TRUE(target.isFinalized);

    // Two empty segments have a total weight of zero; the activity must then be 0 and not the NaN
    // of 0 / 0.
    DiarizerSegment empty(0, 4, 4, true, 0.1f, 0.8f);
    empty.absorb(DiarizerSegment(0, 7, 7, true, 0.1f, 0.9f));
    EXPECT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.endFrame, 7);

    // Extending can only widen a segment, so an end before 7 or a start after 4 changes nothing.
    empty.extendEnd(5);
    empty.extendStart(6);
    EXPECT_EQ(empty.startFrame, 4);
    EXPECT_EQ(empty.endFrame, 7);
    empty.extendEnd(9);
    empty.extendStart(1);
    EXPECT_EQ(empty.startFrame, 1);
    EXPECT_EQ(empty.endFrame, 9);
}

TEST(DiarizerSegment, EqualityAndOrderUseFramesAndSlotOnly) {
    // Finalized flag, frame duration and activity differ here and must not matter.
    EXPECT_EQ(DiarizerSegment(1, 3, 8, true, 0.1f, 0.2f), DiarizerSegment(1, 3, 8, false, 0.5f, 0.9f));
    EXPECT_NE(DiarizerSegment(1, 3, 8, true, 0.1f), DiarizerSegment(2, 3, 8, true, 0.1f));
    // The start frame decides first, then the end frame, then the speaker, so a later field is
    // looked at only on a tie.
    EXPECT_LT(DiarizerSegment(5, 3, 8, true, 0.1f), DiarizerSegment(0, 4, 5, true, 0.1f));
    EXPECT_LT(DiarizerSegment(5, 3, 7, true, 0.1f), DiarizerSegment(0, 3, 8, true, 0.1f));
    EXPECT_LT(DiarizerSegment(0, 3, 8, true, 0.1f), DiarizerSegment(1, 3, 8, true, 0.1f));
    EXPECT_GE(DiarizerSegment(1, 3, 8, true, 0.1f), DiarizerSegment(1, 3, 8, false, 0.1f));
}

TEST(DiarizerChunkResult, LookupsReturnZeroOutsideTheChunk) {
    // Two slots; two finalized frames, one tentative frame.
    const DiarizerChunkResult chunk(10, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.7f, 0.8f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 12);
    struct Case {
        std::int64_t speaker, frame;
        float finalized, tentative;
    };
    // A value sits at frame * 2 + speaker, so speaker 1 in frame 1 reads index 3, or 0.4. Speaker
    // 2 in frame 0 and speaker -1 in frame 1 would land on valid indexes 2 and 1, so checking the
    // array size alone is not enough. Tentative frames are numbered from 0 within their own array.
    for (auto c : {Case{0, 0, 0.1f, 0.7f},
                   {1, 1, 0.4f, 0.0f},
                   {2, 0, 0.0f, 0.0f},
                   {0, 2, 0.0f, 0.0f},
                   {-1, 1, 0.0f, 0.0f},
                   {0, -1, 0.0f, 0.0f}}) {
        EXPECT_EQ(chunk.probability(c.speaker, c.frame, 2), c.finalized) << c.speaker << "@" << c.frame;
        EXPECT_EQ(chunk.tentativeProbability(c.speaker, c.frame, 2), c.tentative) << c.speaker << "@" << c.frame;
    }
    // Counts are taken as given; a count larger than the array must not read past it.
    const DiarizerChunkResult overstated(0, {0.5f}, 9, {}, 3);
    // Frame 4 lies within the claimed 9 frames but index 4 lies beyond the single stored value.
    EXPECT_EQ(overstated.probability(0, 4, 1), 0.0f);
    EXPECT_EQ(overstated.tentativeProbability(0, 1, 1), 0.0f);
}

TEST(DiarizerTimelineError, MessagesNameTheCounts) {
    EXPECT_STREQ(DiarizerTimelineError::misalignedFinalizedPredictions(7, 4).what(),
                 "The number of finalized predictions (7) isn't a multiple of the speaker count (4).");
    EXPECT_STREQ(DiarizerTimelineError::misalignedTentativePredictions(13, 12).what(),
                 "The number of tentative predictions (13) isn't a multiple of the speaker count (12).");
    EXPECT_EQ(DiarizerTimelineError::misalignedTentativePredictions(1, 2).kind(),
              DiarizerTimelineErrorKind::misalignedTentativePredictions);
}

} // namespace sonvale
