/*
 * Checks free functions that measure, validate, blend, assign and merge speaker data passed in as
 * plain values. Functions that add or remove raw entries hand back a new list plus a flag telling
 * the caller whether to recalculate the main embedding. Unusable input shows up as an empty
 * result, a failure reason or an infinite distance, often with a log line, so a LogCapture must
 * exist before the calls whose messages are checked.
 */
#include "Sonvale/Speaker/SpeakerUtilities.hpp"
#include "SpeakerFixtures.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {
namespace speaker_utilities_test {

using namespace SpeakerUtilities;
using testing::basisVector;
using testing::LogCapture;
using testing::rawEntries;
using testing::secondsAfterReference;
using Level = AppLogger::Level;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

bool logged(const LogCapture &capture, Level level, const std::string &message) {
    return testing::logged(capture, level, "SpeakerUtilities", message);
}

TEST(SpeakerUtilities, CosineDistanceOfKnownPairs) {
    struct Case {
        std::vector<float> a, b;
        float want;
    };
    // Distance is 1 minus the cosine, so it runs from 0 to 2 and ignores length: {3, 4} and {6, 8}
    // give 1 - 50 / (5 * 10) = 0. The last pair gives about 0.293.
    for (const auto &[a, b, want] : {Case{{1, 2, 3}, {1, 2, 3}, 0}, Case{{1, 0}, {-1, 0}, 2}, Case{{1, 0}, {0, 1}, 1},
                                     Case{{3, 4}, {6, 8}, 0}, Case{{1, 0}, {1, 1}, 1 - 1 / std::sqrt(2.0F)}})
        EXPECT_NEAR(cosineDistance(a, b), want, 1e-6);
}

// Infinity exceeds any finite threshold, so unusable input cannot pass for a close match.
// Mismatched and empty vectors share one error message, while a zero vector, whose cosine would
// divide by zero, gets a warning.
TEST(SpeakerUtilities, CosineDistanceOfUnusableInputIsInfiniteWithItsLog) {
    LogCapture capture;
    EXPECT_EQ(cosineDistance({1, 2}, {1, 2, 3}), inf);
    EXPECT_TRUE(logged(capture, Level::error, "Invalid embeddings: a.count=2, b.count=3"));
    EXPECT_EQ(cosineDistance({}, {}), inf);
    EXPECT_TRUE(logged(capture, Level::error, "Invalid embeddings: a.count=0, b.count=0"));
    EXPECT_EQ(cosineDistance({0, 0}, {1, 0}), inf);
    EXPECT_TRUE(logged(capture, Level::warning, "Zero magnitude embedding detected"));
}

TEST(SpeakerUtilities, ValidateEmbeddingChecksInOrder) {
    struct Case {
        std::vector<float> embedding;
        float minMagnitude;
        bool valid;
        Level level;
        const char *message;
    };
    // The order of the checks decides the log: NaN fails the magnitude check and is reported as
    // low magnitude, whereas infinity passes it and is caught by the later finite check. A
    // magnitude equal to the minimum is refused, as {1, 0} against 1.0 shows.
    for (const auto &[embedding, minMagnitude, valid, level, message] :
         {Case{{0.6F, 0.8F}, 0.1F, true, Level::debug, ""}, Case{{}, 0.1F, false, Level::error, "Empty embedding"},
          Case{{1, 0}, 1.0F, false, Level::warning, "Low magnitude embedding: 1.0"},
          Case{{0.05F, 0}, 0.1F, false, Level::warning, "Low magnitude embedding: 0.05"},
          Case{{inf, 0}, 0.1F, false, Level::error, "Embedding contains NaN or Inf"},
          Case{{nan, 1}, 0.1F, false, Level::warning, "Low magnitude embedding: nan"}}) {
        LogCapture capture;
        EXPECT_EQ(validateEmbedding(embedding, minMagnitude), valid) << message;
        if (valid)
            EXPECT_TRUE(capture.messages().empty());
        else
            EXPECT_TRUE(logged(capture, level, message)) << message;
    }
}

TEST(SpeakerUtilities, AssignmentDecisionTable) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char *reason;
    };
    // At distance 0.1 even a duration of 0.3 is assigned, but updating needs the longer segment.
    // With duration 5, distance 0.4 also updates while 0.5 only assigns, so updating has the
    // tighter distance limit. The last row shows that confidence is not clamped: 1 - 1.5 gives
    // -0.5.
    for (auto [distance, duration, assign, update, reason] :
         {Case{0.1F, 0.3F, true, false, "Very high confidence match"},
          {0.1F, 4.0F, true, true, "Very high confidence match"},
          {0.4F, 5, true, true, "Sufficient confidence and duration"},
          {0.5F, 5, true, false, "Sufficient confidence and duration"},
          {0.5F, 0.5F, false, false, "Duration too short"},
          {0.7F, 5, false, false, "Distance too far"},
          {1.5F, 5, false, false, "Distance too far"}}) {
        const AssignmentDecision decision = shouldAssignSpeaker(distance, duration, AssignmentConfig::current());
        EXPECT_EQ(decision.shouldAssign, assign) << distance << " " << duration;
        EXPECT_EQ(decision.shouldUpdate, update) << distance << " " << duration;
        EXPECT_EQ(decision.reason, reason) << distance << " " << duration;
        EXPECT_FLOAT_EQ(decision.confidence, 1 - distance);
    }
    // The stricter preset turns the same segment away.
    EXPECT_FALSE(shouldAssignSpeaker(0.6F, 5, AssignmentConfig::iOS()).shouldAssign);
    EXPECT_TRUE(shouldAssignSpeaker(0.6F, 5, AssignmentConfig::macOS()).shouldAssign);
}

TEST(SpeakerUtilities, ClosestSpeakerIsTheFirstOfTheNearest) {
    // Both "a" and "b" are at distance 0, so the earlier one must win the tie. The two-value
    // candidate cannot be compared with 256 values and gets an infinite distance.
    const std::vector<Speaker> candidates{Speaker("far", {}, basisVector(1)), Speaker("a", {}, basisVector(0)),
                                          Speaker("b", {}, basisVector(0)), Speaker("short", {}, {1, 0})};
    const ClosestSpeaker closest = findClosestSpeaker(basisVector(0), candidates);
    ASSERT_TRUE(closest.speaker);
    EXPECT_EQ(closest.speaker->id(), "a");
    EXPECT_FLOAT_EQ(closest.distance, 0);

    // An infinite distance is not accepted as nearest, so no speaker comes back when it is the
    // only candidate.
    const ClosestSpeaker none = findClosestSpeaker(basisVector(0), {Speaker("short", {}, {1, 0})});
    EXPECT_FALSE(none.speaker);
    EXPECT_EQ(none.distance, inf);
}

TEST(SpeakerUtilities, CreationValidatesDurationThenEmbedding) {
    const SpeakerCreationParams named("4", std::nullopt, 1, {}, {}, {});
    EXPECT_EQ(named.name, "Speaker 4");

    const auto created = validateSpeakerCreation("4", std::nullopt, 5, {3, 4}, AssignmentConfig::current());
    const auto *params = std::get_if<SpeakerCreationParams>(&created);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->name, "Speaker 4");
    EXPECT_FLOAT_EQ(params->embedding[0], 0.6F);

    // Each refused call has one bad input and one good one, so the reason text identifies the
    // check that failed.
    const auto tooShort = validateSpeakerCreation("4", "N", 2.5F, {3, 4}, AssignmentConfig::current());
    EXPECT_EQ(std::get<SpeakerCreationFailure>(tooShort).reason, "Duration 2.5 < minimum 4.0");
    const auto flat = validateSpeakerCreation("4", "N", 5, {0.01F, 0}, AssignmentConfig::current());
    EXPECT_EQ(std::get<SpeakerCreationFailure>(flat).reason, "Invalid embedding: failed quality checks");
}

TEST(SpeakerUtilities, CreateSpeakerLogsTheRefusal) {
    LogCapture capture;
    EXPECT_FALSE(createSpeaker("4", std::nullopt, 3.0F, basisVector(0), AssignmentConfig::current()));
    EXPECT_TRUE(logged(capture, Level::error, "Failed to create speaker: Duration 3.0 < minimum 4.0"));

    // A duration equal to the minimum is accepted, unlike a magnitude equal to its minimum.
    const auto speaker = createSpeaker("4", "Eve", 4.0F, {0, 2}, AssignmentConfig::current());
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name, "Eve");
    EXPECT_EQ(speaker->currentEmbedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_FALSE(speaker->isPermanent);
}

TEST(SpeakerUtilities, UpdateAndAverageEmbeddings) {
    const auto blended = updateEmbedding({0, 0}, {0, 3}, 0.9F);
    ASSERT_TRUE(blended);
    EXPECT_EQ(*blended, (std::vector<float>{0, 1})) << "an all-zero current gives the normalized new one";
    // Equal components show that the current embedding is normalized before blending: using {2, 0}
    // as it stands would give {1, 0.5}.
    const auto moved = updateEmbedding({2, 0}, {0, 1}, 0.5F);
    ASSERT_TRUE(moved);
    EXPECT_NEAR((*moved)[0], (*moved)[1], 1e-6);

    LogCapture capture;
    EXPECT_FALSE(updateEmbedding({}, {0, 1}, 0.5F));
    EXPECT_FALSE(updateEmbedding({1, 0}, {0, 1, 0}, 0.5F));
    EXPECT_FALSE(updateEmbedding({1, 0}, {0, 0.05F}, 0.5F));
    EXPECT_EQ(capture.messages().size(), 4u) << "three refusals and the low-magnitude warning";

    // The first entry sets the length, so the three-value vector is skipped. The other two average
    // to {0.5, 0.5}, which normalizes to about 0.7071 each.
    const auto mean = averageEmbeddings(std::vector<std::vector<float>>{{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 0.7071F, 1e-4);
    EXPECT_NEAR((*mean)[1], 0.7071F, 1e-4);
    EXPECT_FALSE(averageEmbeddings(std::vector<std::vector<float>>{}));
    EXPECT_FALSE(averageEmbeddings(std::vector<std::vector<float>>{{}, {1}}));
}

TEST(SpeakerUtilities, AddRawEmbeddingKeepsTheCapacity) {
    const auto segment = platform::Uuid::random();
    const auto full = rawEntries(3, 0);
    // At capacity the front entry gives way, so the result is full[1], full[2] and the new entry,
    // which is stored normalized.
    const auto added = addRawEmbedding(full, segment, {0, 5}, secondsAfterReference(9), 3);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->updated.size(), 3u);
    EXPECT_EQ(added->updated[0], full[1]);
    EXPECT_EQ(added->updated[2].segmentId(), segment);
    EXPECT_EQ(added->updated[2].embedding(), (std::vector<float>{0, 1}));
    EXPECT_TRUE(added->shouldRecalculate);
    EXPECT_EQ(full.size(), 3u);

    const auto first = addRawEmbedding({}, segment, {1, 0}, secondsAfterReference(9), 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->updated.size(), 1u);
    // The flag stays false when the added entry is the only one in the list.
    EXPECT_FALSE(first->shouldRecalculate);

    LogCapture capture;
    EXPECT_FALSE(addRawEmbedding(full, segment, {0, 0}, secondsAfterReference(9), 3));
    EXPECT_TRUE(logged(capture, Level::warning, "Invalid embedding for segment " + segment.string()));
}

TEST(SpeakerUtilities, CapacitiesBelowTheirBoundsAreClampedWithAWarning) {
    LogCapture capture;
    const auto segment = platform::Uuid::random();
    for (std::int64_t capacity : {0, -5}) {
        // Capacities below 1 act as 1, yet the list is not cut down to that: one entry leaves the
        // front and one is appended, so two stay two. Starting from an empty list gives one.
        const auto added = addRawEmbedding(rawEntries(2, 0), segment, {1, 0}, secondsAfterReference(9), capacity);
        ASSERT_TRUE(added) << capacity;
        ASSERT_EQ(added->updated.size(), 2u) << capacity;
        EXPECT_EQ(added->updated.back().segmentId(), segment);
        EXPECT_EQ(addRawEmbedding({}, segment, {1, 0}, secondsAfterReference(9), capacity)->updated.size(), 1u);
    }
    EXPECT_TRUE(logged(capture, Level::warning, "Raw embedding capacity 0 is below 1; keeping 1 entry"));

    // A merge may keep nothing at all, so its lower bound is 0 rather than 1. Without entries
    // there is no mean, but the durations still add up to 3.
    const SpeakerMerge merged = mergeSpeakers(rawEntries(2, 0), 1, rawEntries(2, 5), 2, -1);
    EXPECT_TRUE(merged.mergedRaw.empty());
    EXPECT_FALSE(merged.newMainEmbedding);
    EXPECT_FLOAT_EQ(merged.mergedDuration, 3);
    EXPECT_TRUE(logged(capture, Level::warning, "Raw embedding capacity -1 is below 0; keeping none"));
}

TEST(SpeakerUtilities, RemoveRawEmbedding) {
    const auto entries = rawEntries(1, 0);
    // Taking out the only entry leaves nothing to average, so no recalculation is asked for.
    const RawEmbeddingRemoval removal = removeRawEmbedding(entries, entries[0].segmentId());
    EXPECT_TRUE(removal.updated.empty());
    EXPECT_EQ(removal.removed, entries[0]);
    EXPECT_FALSE(removal.shouldRecalculate);

    const auto two = rawEntries(2, 0);
    // One remaining entry does ask for recalculation, unlike an add that ends with one entry,
    // because the old mean still includes the removed one.
    EXPECT_TRUE(removeRawEmbedding(two, two[1].segmentId()).shouldRecalculate);
    const RawEmbeddingRemoval missing = removeRawEmbedding(two, platform::Uuid::random());
    EXPECT_EQ(missing.updated, two);
    EXPECT_FALSE(missing.removed);
    EXPECT_FALSE(missing.shouldRecalculate);
}

TEST(SpeakerUtilities, UpdateSpeakerWithSegment) {
    const auto raws = rawEntries(2, 0);
    const auto segment = platform::Uuid::random();
    // The blend starts from the main embedding passed in, not from the mean of the raw list: 0.9
    // and 0.1 divided by sqrt(0.82), about 0.994 and 0.110. Recalculation is only signalled
    // through the flag.
    const auto result = updateSpeakerWithSegment(basisVector(0), raws, 10, 2, basisVector(1), segment, 0.9F, 1.0F);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(result->updatedRawEmbeddings.back().segmentId(), segment);
    EXPECT_TRUE(result->shouldRecalculate);
    EXPECT_FLOAT_EQ(result->updatedDuration, 12);
    ASSERT_TRUE(result->updatedMainEmbedding);
    const float norm = std::sqrt(0.81F + 0.01F);
    EXPECT_NEAR((*result->updatedMainEmbedding)[0], 0.9F / norm, 1e-6);
    EXPECT_NEAR((*result->updatedMainEmbedding)[1], 0.1F / norm, 1e-6);

    EXPECT_FALSE(updateSpeakerWithSegment(basisVector(0), raws, 10, 0.5F, basisVector(1), segment, 0.9F, 1.0F));
    EXPECT_FALSE(updateSpeakerWithSegment(basisVector(0), raws, 10, 2, {0, 0.01F}, segment, 0.9F, 1.0F));
    // An empty main embedding does not fail the call; only the blended result is absent, so
    // callers must check it separately.
    const auto noMain = updateSpeakerWithSegment({}, raws, 10, 2, basisVector(1), segment, 0.9F, 1.0F);
    ASSERT_TRUE(noMain);
    EXPECT_FALSE(noMain->updatedMainEmbedding);
}

TEST(SpeakerUtilities, MergeSpeakersKeepsTheNewestOverCapacity) {
    const auto first = rawEntries(3, 0, 0);   // seconds 0, 1, 2
    const auto second = rawEntries(3, 10, 3); // seconds 10, 11, 12
    // Six entries exceed 4, so the newest four are kept, newest first: seconds 12, 11, 10 and 2.
    // Their four axes sum to a vector of length 2, so each normalized component is 1/2.
    const SpeakerMerge capped = mergeSpeakers(first, 1, second, 2, 4);
    EXPECT_EQ(capped.mergedRaw, (std::vector<RawEmbedding>{second[2], second[1], second[0], first[2]}));
    EXPECT_FLOAT_EQ(capped.mergedDuration, 3);
    ASSERT_TRUE(capped.newMainEmbedding);
    EXPECT_NEAR((*capped.newMainEmbedding)[2], 0.5F, 1e-6) << "mean of four unit axes";

    // Six entries fit within 10, so they stay in argument order and are not sorted by time.
    const SpeakerMerge all = mergeSpeakers(second, 1, first, 2, 10);
    EXPECT_EQ(all.mergedRaw,
              (std::vector<RawEmbedding>{second[0], second[1], second[2], first[0], first[1], first[2]}));
    EXPECT_FALSE(mergeSpeakers({}, 0, {}, 0, 10).newMainEmbedding);
}

} // namespace speaker_utilities_test
} // namespace
} // namespace sonvale
