/*
 * Checks a single speaker object apart from any timeline: its label, its finalized and tentative
 * segment lists, and the state that snapshots carry. Nearly all tests fill a speaker through the
 * same two-segment helper, then pop, finalize, reset or roll back and read both lists again. A
 * segment's own flag and the list holding it are separate facts here, and several expectations
 * depend on the two disagreeing.
 */
#include "Sonvale/Diarizer/DiarizerSpeaker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sonvale {

namespace {

// Slot 3 matches the index the speakers are built with. The last argument is the frame duration in
// seconds; 0.25 is exact in binary, so the sums below carry no rounding.
DiarizerSegment segment(std::int64_t start, std::int64_t end, bool finalized) {
    return DiarizerSegment(3, start, end, finalized, 0.25f);
}

// One finalized segment [0, 10) and one tentative [12, 17).
DiarizerSpeaker &withTwoSegments(DiarizerSpeaker &speaker) {
    speaker.append(segment(0, 10, true));
    speaker.append(segment(12, 17, false));
    return speaker;
}

} // namespace

TEST(DiarizerSpeaker, DescriptionFallsBackToTheSlot) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 3);
    EXPECT_EQ(speaker.description(), "Speaker 3");
    speaker.rename("Alice");
    EXPECT_EQ(speaker.description(), "Alice");
    speaker.rename(std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 3");
    // The fallback label is worked out from the current index, so it follows a reassignment.
    speaker.reassign(1);
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(speaker.description(), "Speaker 1");
}

TEST(DiarizerSpeaker, CountsAndDurationsCoverBothLists) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 3);
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_FALSE(speaker.lastSegment());
    withTwoSegments(speaker);
    EXPECT_TRUE(speaker.hasSegments());
    EXPECT_EQ(speaker.segmentCount(), 2);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    // 15 frames times 0.25 s. The silent frames 10 and 11 between the segments do not count, so
    // this is not the span from 0 to 17.
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 3.75f);
    EXPECT_FLOAT_EQ(speaker.finalizedSpeechDuration(), 2.5f);
    EXPECT_FLOAT_EQ(speaker.tentativeSpeechDuration(), 1.25f);
    EXPECT_EQ(speaker.numSpeechFrames(), 15);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 10);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 5);
    EXPECT_EQ(speaker.lastSegment(), segment(12, 17, false));
}

TEST(DiarizerSpeaker, AppendRoutesByStateUnlessAListIsNamed) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 3);
    speaker.append(segment(0, 1, true));
    speaker.append(segment(1, 2, false));
    // From here the flag contradicts the list named by the call. The call wins, and the segment
    // keeps the flag it came with.
    speaker.appendTentative(segment(2, 3, true));
    speaker.appendFinalized(segment(3, 4, false));
    EXPECT_EQ(speaker.finalizedSegments(), (std::vector{segment(0, 1, true), segment(3, 4, false)}));
    EXPECT_EQ(speaker.tentativeSegments(), (std::vector{segment(1, 2, false), segment(2, 3, true)}));
}

TEST(DiarizerSpeaker, PopLastPrefersTheTentativeList) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 3);
    withTwoSegments(speaker);
    EXPECT_EQ(speaker.popLast(), segment(12, 17, false));
    EXPECT_EQ(speaker.popLast(), segment(0, 10, true));
    EXPECT_FALSE(speaker.popLast());

    withTwoSegments(speaker);
    // With true the tentative segment is passed over although it is later, and it must still be
    // there for popLastTentative below.
    EXPECT_EQ(speaker.popLast(true), segment(0, 10, true));
    EXPECT_FALSE(speaker.popLastFinalized());
    EXPECT_EQ(speaker.popLastTentative(), segment(12, 17, false));
    EXPECT_FALSE(speaker.popLast(false));
}

TEST(DiarizerSpeaker, PopLastIfRemovesOnlyWhatThePredicateAccepts) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 3);
    int calls = 0;
    // Accepts whatever it is given, so an empty result can only come from there being no
    // candidate; the counter proves it was not called.
    const auto counting = [&](const DiarizerSegment &) { return ++calls > 0; };
    EXPECT_FALSE(speaker.popLastIf(counting));
    EXPECT_EQ(calls, 0);

    withTwoSegments(speaker);
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment &) { return false; }));
    EXPECT_EQ(speaker.segmentCount(), 2);

    // The return type is spelled out because a body that only throws would be deduced as void,
    // which is no predicate.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment &) -> bool { throw std::runtime_error("refused"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 2); // and the lock was released

    // With the tentative list emptied, the candidate becomes the finalized segment starting at
    // frame 0.
    speaker.clearTentative(false);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment &candidate) { return candidate.startFrame == 0; }),
              segment(0, 10, true));
    EXPECT_FALSE(speaker.hasSegments());
}

TEST(DiarizerSpeaker, FinalizeMovesTentativeSegmentsUnaltered) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 3);
    withTwoSegments(speaker);
    // A second tentative segment shows that the move keeps their order behind the segment already
    // finalized.
    speaker.appendTentative(segment(20, 22, false));
    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    const auto finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized.size(), 3u);
    EXPECT_EQ(finalized[1], segment(12, 17, false));
    EXPECT_EQ(finalized[2], segment(20, 22, false));
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_FALSE(finalized[2].isFinalized);

    speaker.rename("Bo");
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.name(), "Bo");
    EXPECT_EQ(speaker.index(), 3);
}

TEST(DiarizerSpeaker, SnapshotsCopyStateButNotIdentity) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 3, "Ann");
    withTwoSegments(speaker);
    const auto snapshot = speaker.takeSnapshot();
    const DiarizerSpeaker copy(snapshot);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.name(), "Ann");
    EXPECT_EQ(copy.index(), 3);
    EXPECT_EQ(copy.finalizedSegments(), speaker.finalizedSegments());
    EXPECT_EQ(copy.tentativeSegments(), speaker.tentativeSegments());

    const auto id = speaker.id();
    // Segments, name and index all differ from the snapshot before the rollback, so each restored
    // value is really restored.
    speaker.reset();
    speaker.rename("Zed");
    speaker.reassign(0);
    // True keeps the present name while index and segments come from the snapshot; the id stays in
    // both modes.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Zed");
    EXPECT_EQ(speaker.index(), 3);
    EXPECT_EQ(speaker.segmentCount(), 2);
    EXPECT_EQ(speaker.id(), id);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Ann");

    DiarizerSpeaker unnamed(platform::Uuid::random(), 1);
    // A snapshot without a name must not clear the present one when names are kept.
    speaker.rollback(unnamed.takeSnapshot(), true);
    EXPECT_EQ(speaker.name(), "Ann");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_FALSE(speaker.hasSegments());
}

} // namespace sonvale
