/*
 * Exercises the speaker database through its public calls and its log lines. assignSpeaker is the
 * centre: it compares a voice with the stored speakers and, by distance, refines the nearest one,
 * just counts the time for it, or creates a new numbered speaker. Loading, upserting, merging,
 * removing and resetting change the same set of speakers, and the first two also move the counter
 * behind new numbers. Embeddings come from fixtures with known cosine distances, so the outcome
 * can be worked out beforehand. Several calls take a flag that protects permanent speakers, and
 * the tests try both settings.
 */
#include "Sonvale/Speaker/SpeakerManager.hpp"
#include "Sonvale/Speaker/SpeakerUtilities.hpp"
#include "SpeakerFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace sonvale {
namespace {

using testing::basisVector;
using testing::LogCapture;
using testing::rawEntries;
using testing::vectorAtDistance;
using Level = AppLogger::Level;
using Mode = SpeakerInitializationMode;

// The distance reported when there is no speaker to compare with or none within the threshold.
constexpr float inf = std::numeric_limits<float>::infinity();

// Fixes the log category, so a message logged under another category does not count as a match.
bool logged(const LogCapture &capture, Level level, const std::string &message) {
    return testing::logged(capture, level, "SpeakerManager", message);
}

// The first two numbers split the distances used below: 0.3 is under 0.56 and refines, 0.7 lies
// between 0.56 and 0.84 and only counts, and 1.0 is above both and creates. The third is the
// shortest duration in seconds that may found a speaker.
SpeakerManager database() {
    return SpeakerManager(0.84F, 0.56F, 1.0F, 2.0F);
}

// A speaker with fixed figures that later sums rely on: duration 3, update count 5 and two history
// entries. Merging two of them must therefore give 6, 10 and 4. Speakers made with different axes
// are orthogonal, those with the same axis identical.
Speaker known(const std::string &id, std::size_t axis = 0, bool permanent = false) {
    Speaker speaker(id, "Known " + id, basisVector(axis), 3.0F);
    speaker.isPermanent = permanent;
    speaker.updateCount = 5;
    speaker.rawEmbeddings = rawEntries(2, 0, axis);
    return speaker;
}

// The id the next new voice gets: a voice orthogonal to everything the tests store.
std::string nextNewId(SpeakerManager &manager) {
    // This call changes the manager, since the probe voice is stored. A second call would match
    // that voice and return its id again instead of the next number, unless a reset has cleared
    // it.
    const auto created = manager.assignSpeaker(basisVector(200), 10.0F);
    return created ? created->id() : "none";
}

TEST(SpeakerManager, FirstVoicesAreNumberedFromOne) {
    LogCapture capture;
    SpeakerManager manager = database();
    // One second is exactly the minimum and is accepted. The database is empty, so the logged
    // distance to the closest speaker is infinity.
    const auto first = manager.assignSpeaker(basisVector(0), 1.0F);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->currentEmbedding, basisVector(0));
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->updateCount, 1);
    EXPECT_FLOAT_EQ(first->duration, 1.0F);
    EXPECT_TRUE(logged(capture, Level::info, "Created new speaker 1 (distance to closest: inf)"));

    const auto second = manager.assignSpeaker(basisVector(1), 2.0F);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "2");
    EXPECT_TRUE(logged(capture, Level::info, "Created new speaker 2 (distance to closest: 1.0)"));
    // A given name replaces the numbered default, which would have been "Speaker 3".
    EXPECT_EQ(manager.assignSpeaker(basisVector(2), 2.0F, 1.0F, std::nullopt, "Guest")->name, "Guest");
}

TEST(SpeakerManager, RefusedSegmentsCreateNothing) {
    struct Case {
        std::vector<float> embedding;
        float duration;
        Level level;
        const char *message;
    };
    std::vector<float> withNan = basisVector(0);
    withNan[3] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInf = basisVector(0);
    withInf[3] = inf;
    // Each refusal has its own reason: 0.5 s is below the 1 s minimum, 192 values are not 256, and
    // a single NaN or infinity spoils an otherwise valid vector. The short segment is logged at
    // debug level, unlike the three errors.
    for (const auto &[embedding, duration, level, message] :
         {Case{basisVector(0), 0.5F, Level::debug, "Audio segment too short (0.5s) to create new speaker"},
          Case{basisVector(0, 192), 5.0F, Level::error, "Invalid embedding size: 192"},
          Case{withNan, 5.0F, Level::error, "Invalid embedding: contains NaN or Inf"},
          Case{withInf, 5.0F, Level::error, "Invalid embedding: contains NaN or Inf"}}) {
        // A new capture and a new manager for each case, so a message or speaker from the case
        // before cannot satisfy the checks.
        LogCapture capture;
        SpeakerManager manager = database();
        EXPECT_FALSE(manager.assignSpeaker(embedding, duration)) << message;
        EXPECT_EQ(manager.speakerCount(), 0u) << message;
        EXPECT_TRUE(logged(capture, level, message)) << message;
    }
}

// A zero vector has no direction, so a cosine distance to it means nothing. The speaker is still
// created and numbered, but the vector is not kept as a history entry.
TEST(SpeakerManager, AllZeroEmbeddingFoundsASpeakerWithoutHistory) {
    SpeakerManager manager = database();
    const auto speaker = manager.assignSpeaker(std::vector<float>(256, 0.0F), 2.0F);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->id(), "1");
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_EQ(speaker->currentEmbedding, std::vector<float>(256, 0.0F));
}

TEST(SpeakerManager, DistanceDecidesBetweenRefiningAndCounting) {
    SpeakerManager manager = database();
    manager.assignSpeaker(basisVector(0), 2.0F);
    // Copied out, so that the later assignments cannot change what they are compared with.
    const Speaker before = *manager.getSpeaker("1");

    // At 0.7 the voice belongs to speaker 1 but is too far off to shape it: the duration grows
    // from 2 to 3, while the embedding, history and update count stay as they were.
    const auto counted = manager.assignSpeaker(vectorAtDistance(0.7F), 1.0F);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->id(), "1");
    EXPECT_FLOAT_EQ(counted->duration, 3.0F);
    EXPECT_EQ(counted->updateCount, 1);
    EXPECT_EQ(counted->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(counted->rawEmbeddings, before.rawEmbeddings);
    EXPECT_GE(counted->updatedAt, before.updatedAt);

    // At 0.3 the voice is near enough to refine: the count goes to 2, a second entry is kept, the
    // duration becomes 3 + 1.5 = 4.5 and the embedding moves.
    const auto refined = manager.assignSpeaker(vectorAtDistance(0.3F), 1.5F);
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->id(), "1");
    EXPECT_EQ(refined->updateCount, 2);
    EXPECT_EQ(refined->rawEmbeddings.size(), 2u);
    EXPECT_FLOAT_EQ(refined->duration, 4.5F);
    EXPECT_NE(refined->currentEmbedding, basisVector(0));
    EXPECT_EQ(manager.speakerCount(), 1u);
}

TEST(SpeakerManager, ThresholdIsExclusiveForAssignmentAndInclusiveForSearch) {
    SpeakerManager manager = database();
    manager.assignSpeaker(basisVector(0), 2.0F);
    const std::vector<float> probe = vectorAtDistance(0.5F);
    // The threshold is set to the computed distance and not to 0.5, because rounding could put the
    // two slightly apart and the test would miss the boundary.
    manager.speakerThreshold = SpeakerUtilities::cosineDistance(basisVector(0), probe);

    const auto found = manager.findSpeaker(probe);
    EXPECT_EQ(found.id, "1");
    EXPECT_EQ(found.distance, manager.speakerThreshold);
    // A threshold passed in takes the place of the member. At 0.4 nothing is within reach, so the
    // result has no id and an infinite distance.
    EXPECT_FALSE(manager.findSpeaker(probe, 0.4F).id);
    EXPECT_EQ(manager.findSpeaker(probe, 0.4F).distance, inf);

    // The same distance that counted as found above is not below the threshold, so assignment
    // creates a second speaker.
    const auto created = manager.assignSpeaker(probe, 2.0F);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "2");
}

TEST(SpeakerManager, MatchingSpeakersComeNearestFirst) {
    SpeakerManager manager = database();
    // Stored out of order, so the expected order can only come from sorting by distance. The
    // speaker "out" is orthogonal to the probe, at distance 1.0, and falls outside the limit of
    // 0.7.
    manager.upsertSpeaker(Speaker("far", {}, vectorAtDistance(0.6F)));
    manager.upsertSpeaker(Speaker("near", {}, vectorAtDistance(0.1F)));
    manager.upsertSpeaker(Speaker("mid", {}, vectorAtDistance(0.3F)));
    manager.upsertSpeaker(Speaker("out", {}, basisVector(5)));
    const auto matches = manager.findMatchingSpeakers(basisVector(0), 0.7F);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].id, "near");
    EXPECT_EQ(matches[1].id, "mid");
    EXPECT_EQ(matches[2].id, "far");
    EXPECT_NEAR(matches[1].distance, 0.3F, 1e-5);
    EXPECT_EQ(manager.findSpeakers([](const Speaker &s) { return s.id().front() == 'n'; }),
              (std::vector<std::string>{"near"}));
}

TEST(SpeakerManager, NextNumberLiesAboveEveryNumericId) {
    {
        SpeakerManager manager = database();
        manager.initializeKnownSpeakers({known("3"), known("7", 1)}, Mode::skip, true);
        EXPECT_EQ(nextNewId(manager), "8");
    }
    {
        SpeakerManager manager = database();
        for (int i = 1; i <= 5; ++i)
            manager.assignSpeaker(basisVector(static_cast<std::size_t>(i)), 2.0F);
        // The five voices took 1 to 5. An id that is not a number leaves the counter alone, so the
        // next one is 6.
        manager.initializeKnownSpeakers({known("alice", 20)}, Mode::skip, true);
        EXPECT_EQ(nextNewId(manager), "6");
    }
    {
        SpeakerManager manager = database();
        manager.initializeKnownSpeakers({known("9", 9, true), known("4", 4)}, Mode::skip, true);
        // Speaker 9 is permanent and outlives this reset, so the smaller ids loaded next must not
        // pull the counter back below 10.
        manager.reset(true);
        manager.initializeKnownSpeakers({known("1", 1), known("2", 2)}, Mode::skip, true);
        EXPECT_EQ(nextNewId(manager), "10");
        // Ids are sorted as text, which puts "10" before "2".
        EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "10", "2", "9"}));
    }
    {
        SpeakerManager manager = database();
        manager.upsertSpeaker("x", std::nullopt, basisVector(3), 1, {}, 1, std::nullopt, std::nullopt, false);
        for (int i = 1; i <= 4; ++i)
            manager.assignSpeaker(basisVector(static_cast<std::size_t>(i + 10)), 2.0F);
        // The four voices reached 4; upserting "12" has to lift the counter past it, just as
        // loading does.
        manager.upsertSpeaker("12", std::nullopt, basisVector(30), 1, {}, 1, std::nullopt, std::nullopt, false);
        EXPECT_EQ(nextNewId(manager), "13");
    }
    {
        SpeakerManager manager = database();
        // Leading zeros do not stop an id from being read as a number: "007" counts as 7, which
        // makes 8 the next.
        manager.initializeKnownSpeakers({known("-3"), known("+4", 1), known("007", 2)}, Mode::skip, true);
        EXPECT_EQ(nextNewId(manager), "8");
        // A reset that spares nobody also restarts the numbering at 1.
        manager.reset(false);
        EXPECT_EQ(nextNewId(manager), "1");
    }
}

// One more than the largest 64-bit number would overflow, so such an id is stored without moving
// the counter, and a warning is logged.
TEST(SpeakerManager, LargestNumericIdLeavesTheCounterWithAWarning) {
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    LogCapture capture;
    SpeakerManager manager = database();
    manager.initializeKnownSpeakers({known("1"), known(largest, 1)}, Mode::skip, true);
    EXPECT_TRUE(logged(capture, Level::warning, "Speaker id " + largest + " leaves no next number; next ID stays 1"));
    // The counter still stands at 1 and that id is in use, so creation goes on to 2. Without this
    // step the new voice would overwrite the loaded speaker.
    EXPECT_EQ(nextNewId(manager), "2") << "a stored id is stepped over, never replaced";
    EXPECT_EQ(manager.getSpeaker("1")->name, "Known 1");

    SpeakerManager upserted = database();
    upserted.upsertSpeaker(known(largest));
    EXPECT_TRUE(logged(capture, Level::warning, "Speaker id " + largest + " leaves no next number; next ID stays 1"));
    // Here no speaker 1 is stored, so the unmoved counter gives out 1 directly.
    EXPECT_EQ(nextNewId(upserted), "1");
}

TEST(SpeakerManager, LoadModesForAnIdAlreadyPresent) {
    LogCapture capture;
    SpeakerManager manager = database();
    manager.initializeKnownSpeakers({known("1")}, Mode::skip, true);
    EXPECT_TRUE(logged(capture, Level::info, "Initialized known speaker: 1 with 2 raw embeddings"));
    EXPECT_TRUE(logged(capture, Level::info, "Initialized with 1 known speakers, next ID will be: 2"));

    Speaker incoming = known("1", 1);
    incoming.name = "Renamed";
    manager.initializeKnownSpeakers({incoming}, Mode::skip, true);
    EXPECT_TRUE(logged(capture, Level::warning, "Speaker 1 is already initialized. Skipping new speaker."));
    EXPECT_EQ(manager.getSpeaker("1")->name, "Known 1");

    // A merge takes the incoming name and adds the figures: 3 + 3 seconds, 5 + 5 updates and 2 + 2
    // entries.
    manager.initializeKnownSpeakers({incoming}, Mode::merge, true);
    EXPECT_TRUE(logged(capture, Level::warning, "Speaker 1 is already initialized. Merging with old speaker."));
    const Speaker merged = *manager.getSpeaker("1");
    EXPECT_EQ(merged.name, "Renamed");
    EXPECT_FLOAT_EQ(merged.duration, 6.0F);
    EXPECT_EQ(merged.updateCount, 10);
    EXPECT_EQ(merged.rawEmbeddings.size(), 4u);

    // Overwriting discards what the merge built up, so the update count is the incoming 5 and not
    // 15.
    manager.initializeKnownSpeakers({known("1", 2)}, Mode::overwrite, true);
    EXPECT_TRUE(logged(capture, Level::warning, "Speaker 1 is already initialized. Overwriting old speaker."));
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, basisVector(2));
    EXPECT_EQ(manager.getSpeaker("1")->updateCount, 5);

    // One value short of 256. The speaker is left out and, as the final check shows, its id 5 does
    // not raise the counter either.
    Speaker shortOne("5", {}, basisVector(0, 255));
    manager.initializeKnownSpeakers({shortOne}, Mode::skip, true);
    EXPECT_TRUE(logged(capture, Level::warning, "Skipping speaker 5 - invalid embedding size: 255"));
    EXPECT_FALSE(manager.hasSpeaker("5"));
    EXPECT_EQ(nextNewId(manager), "2");
}

TEST(SpeakerManager, LoadsLeavePermanentSpeakersAloneWhenAsked) {
    LogCapture capture;
    SpeakerManager manager = database();
    manager.initializeKnownSpeakers({known("1", 0, true), known("2", 1)}, Mode::skip, true);

    manager.initializeKnownSpeakers({known("1", 5)}, Mode::merge, true);
    EXPECT_TRUE(logged(capture, Level::warning,
                       "Failed to merge Speaker 1 into Speaker 1 because the existing speaker is permanent. Skipping"));
    manager.initializeKnownSpeakers({known("1", 5)}, Mode::overwrite, true);
    EXPECT_TRUE(logged(capture, Level::warning, "Failed to overwrite Speaker 1 because it is permanent. Skipping"));
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, basisVector(0));

    // The reset keeps permanent speaker 1, so the incoming speaker with the same id meets it and
    // must not replace its embedding.
    manager.initializeKnownSpeakers({known("1", 6)}, Mode::reset, true);
    EXPECT_FALSE(manager.hasSpeaker("2")) << "the reset drops what is not permanent";
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, basisVector(0));

    // With the protection turned off, the same kind of load replaces even a permanent speaker.
    manager.initializeKnownSpeakers({known("1", 7)}, Mode::overwrite, false);
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, basisVector(7));
}

TEST(SpeakerManager, UpsertInsertsOrUpdatesInPlace) {
    LogCapture capture;
    SpeakerManager manager = database();
    const auto created = testing::secondsAfterReference(100);
    // On insertion a missing name falls back to the id and the vector 3, 4 of length 5 is scaled
    // to 0.6, 0.8. Upserting accepts embeddings of any length, unlike loading, which asks for 256
    // values.
    manager.upsertSpeaker("a", std::nullopt, {3, 4}, 1, rawEntries(1, 0), 7, created, std::nullopt, true);
    EXPECT_TRUE(logged(capture, Level::info, "Inserted new speaker: a"));
    Speaker stored = *manager.getSpeaker("a");
    EXPECT_EQ(stored.name, "a");
    EXPECT_FLOAT_EQ(stored.currentEmbedding[0], 0.6F);
    EXPECT_EQ(stored.updateCount, 7);
    EXPECT_EQ(stored.createdAt, created);
    EXPECT_TRUE(stored.isPermanent);

    // On an update an absent name or creation time keeps the stored one, whereas the empty history
    // is a value and clears the old entries.
    manager.upsertSpeaker("a", std::nullopt, {3, 4}, 2, {}, 8, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(logged(capture, Level::info, "Updated existing speaker: a"));
    stored = *manager.getSpeaker("a");
    EXPECT_EQ(stored.name, "a");
    EXPECT_EQ(stored.currentEmbedding, (std::vector<float>{3, 4})) << "an update stores the embedding as given";
    EXPECT_EQ(stored.updateCount, 8);
    EXPECT_TRUE(stored.rawEmbeddings.empty());
    EXPECT_EQ(stored.createdAt, created);
    EXPECT_TRUE(stored.isPermanent) << "false never clears permanence";

    manager.upsertSpeaker(Speaker("a", "Ann"));
    EXPECT_EQ(manager.getSpeaker("a")->name, "Ann");
}

TEST(SpeakerManager, PermanenceFlags) {
    LogCapture capture;
    SpeakerManager manager = database();
    manager.initializeKnownSpeakers({known("1"), known("2", 1), known("3", 2)}, Mode::skip, true);
    // Marked in the order 2, 1, so the list checked below shows that ids are returned sorted.
    // Marking an unknown id is logged and creates no speaker.
    manager.makeSpeakerPermanent("2");
    manager.makeSpeakerPermanent("1");
    manager.makeSpeakerPermanent("9");
    EXPECT_TRUE(logged(capture, Level::info, "Marking speaker 2 as permanent."));
    EXPECT_TRUE(logged(capture, Level::warning, "Failed to mark speaker 9 as permanent (speaker not found)."));
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"1", "2"}));

    manager.revokePermanence("1");
    manager.revokePermanence("9");
    EXPECT_TRUE(logged(capture, Level::info, "Revoking permanence from speaker 1."));
    EXPECT_TRUE(logged(capture, Level::warning, "Failed to revoke permanence from speaker 9 (speaker not found)."));
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"2"}));

    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
}

TEST(SpeakerManager, MergeSpeakerFoldsTheSourceIntoTheDestination) {
    SpeakerManager manager = database();
    manager.initializeKnownSpeakers({known("1"), known("2", 1)}, Mode::skip, true);
    // The first id is the source, which disappears, and the second receives its data. Without a
    // new name the destination keeps its own.
    manager.mergeSpeaker("2", "1", std::nullopt, true);
    EXPECT_FALSE(manager.hasSpeaker("2"));
    const Speaker merged = *manager.getSpeaker("1");
    EXPECT_EQ(merged.name, "Known 1");
    EXPECT_FLOAT_EQ(merged.duration, 6.0F);
    EXPECT_EQ(merged.updateCount, 10);
    EXPECT_EQ(merged.rawEmbeddings.size(), 4u);

    SpeakerManager guarded = database();
    guarded.initializeKnownSpeakers({known("1"), known("2", 1, true)}, Mode::skip, true);
    // Starts after the load, because loading logs lines of its own and the final check demands
    // silence.
    LogCapture capture;
    // Three merges that must change nothing: a permanent source under protection, a speaker into
    // itself, and a destination that does not exist. Merging a speaker into itself would otherwise
    // remove it as the source.
    guarded.mergeSpeaker("2", "1", "X", true);
    guarded.mergeSpeaker("1", "1", "X", false);
    guarded.mergeSpeaker("1", "7", "X", false);
    EXPECT_EQ(guarded.speakerCount(), 2u);
    EXPECT_EQ(guarded.getSpeaker("1")->name, "Known 1");
    EXPECT_TRUE(capture.messages().empty());
}

TEST(SpeakerManager, MergeProposalsNeverDropAPermanentSpeaker) {
    LogCapture capture;
    SpeakerManager manager = database();
    // Both speakers have the same embedding, so only permanence can keep them apart.
    manager.initializeKnownSpeakers({known("a", 0, true), known("b", 0, true)}, Mode::skip, true);
    EXPECT_TRUE(manager.findMergeablePairs(std::nullopt, true).empty());
    // Which of the two is visited first is not fixed, so either wording is accepted.
    EXPECT_TRUE(logged(capture, Level::info, "findMergeablePairs: Skipping a and b as both are permanent") ||
                logged(capture, Level::info, "findMergeablePairs: Skipping b and a as both are permanent"));
    // Without protection the two form one proposal, not one for each direction.
    EXPECT_EQ(manager.findMergeablePairs(std::nullopt, false).size(), 1u);

    manager.revokePermanence("a");
    const auto pairs = manager.findMergeablePairs(std::nullopt, true);
    // The first id is the one that would be dropped. It has to be "a", since "b" is still
    // permanent.
    EXPECT_EQ(pairs, (std::vector<SpeakerManager::MergeablePair>{{"a", "b"}}));
    manager.upsertSpeaker(known("c", 9));
    EXPECT_EQ(manager.findMergeablePairs(std::nullopt, true).size(), 1u) << "orthogonal speakers stay apart";
    EXPECT_TRUE(SpeakerManager(0.84F, 0.56F, 1, 2).findMergeablePairs(std::nullopt, true).empty());
}

TEST(SpeakerManager, Removals) {
    LogCapture capture;
    SpeakerManager manager = database();
    manager.initializeKnownSpeakers({known("1", 0, true), known("2", 1)}, Mode::skip, true);
    manager.removeSpeaker("1", true);
    EXPECT_TRUE(logged(capture, Level::warning, "Failed to remove speaker: 1 (Speaker is permanent)"));
    EXPECT_TRUE(manager.hasSpeaker("1"));
    manager.removeSpeaker("1", false);
    EXPECT_TRUE(logged(capture, Level::info, "Removing speaker: 1"));
    manager.removeSpeaker("1", false);
    EXPECT_TRUE(logged(capture, Level::warning, "Failed to remove speaker: 1 (Speaker not found)"));

    manager.initializeKnownSpeakers({known("3", 3, true), known("4", 4)}, Mode::skip, true);
    // The predicate matches 3 and 4, but by default permanent speakers are spared, so only 4 goes.
    manager.removeSpeakers([](const Speaker &s) { return s.id() != "2"; });
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"2", "3"}));
    EXPECT_TRUE(logged(capture, Level::info, "Removing speaker 4 based on predicate"));
    manager.removeSpeakers([](const Speaker &) { return true; }, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
}

TEST(SpeakerManager, InactiveSpeakersAreRemovedAfterTheirInterval) {
    LogCapture capture;
    SpeakerManager manager = database();
    // Twice the 60 second interval used below, which leaves room for a slow test run.
    const auto twoMinutesAgo = std::chrono::system_clock::now() - std::chrono::minutes(2);
    for (auto [id, permanent] : {std::pair{"old", false}, {"oldPermanent", true}})
        manager.upsertSpeaker(id, std::nullopt, basisVector(0), 1, {}, 1, twoMinutesAgo, twoMinutesAgo, permanent);
    manager.upsertSpeaker(Speaker("recent", {}, basisVector(1)));

    manager.removeSpeakersInactive(60.0, true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"oldPermanent", "recent"}));
    EXPECT_TRUE(logged(capture, Level::info, "Removing speaker old due to inactivity"));

    // Subtracting such an interval from the current time would leave the clock's range, so it has
    // to be handled as longer than any possible age.
    manager.removeSpeakersInactive(1e300, false);
    EXPECT_EQ(manager.speakerCount(), 2u) << "an interval longer than the clock's range removes nothing";
    // This overload takes a moment instead of an interval. One second after the old update is late
    // enough to catch "oldPermanent", which is no longer protected, and early enough to spare
    // "recent".
    manager.removeSpeakersInactive(twoMinutesAgo + std::chrono::seconds(1), false);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"recent"}));
}

TEST(SpeakerManager, ReassignSegmentMovesOneEntry) {
    LogCapture capture;
    SpeakerManager manager = database();
    manager.initializeKnownSpeakers({known("1"), known("2", 1)}, Mode::skip, true);
    const Speaker from = *manager.getSpeaker("1");
    const Speaker to = *manager.getSpeaker("2");
    const RawEmbedding moved = from.rawEmbeddings[0];

    EXPECT_TRUE(manager.reassignSegment(moved.segmentId(), "1", "2"));
    EXPECT_TRUE(logged(capture, Level::info, "Reassigned segment " + moved.segmentId().string() + " from 1 to 2"));
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 1u);
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.back(), moved);
    // Moving an entry does not recompute either speaker's current embedding; only the histories
    // change.
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, from.currentEmbedding);
    EXPECT_EQ(manager.getSpeaker("2")->currentEmbedding, to.currentEmbedding);

    EXPECT_FALSE(manager.reassignSegment(moved.segmentId(), "1", "2"));
    EXPECT_TRUE(logged(capture, Level::warning, "Segment " + moved.segmentId().string() + " not found in speaker 1"));
    // The segment is missing from speaker 1 too, but the warning is about the speakers, so their
    // presence is checked first.
    EXPECT_FALSE(manager.reassignSegment(moved.segmentId(), "1", "9"));
    EXPECT_TRUE(logged(capture, Level::warning, "One or both speakers not found: from=1, to=9"));

    // Moving an entry to the speaker that already holds it counts as success and leaves the three
    // entries: two loaded and one moved in.
    EXPECT_TRUE(manager.reassignSegment(moved.segmentId(), "2", "2"));
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.size(), 3u) << "moving within one speaker copies nothing";
}

TEST(SpeakerManager, QueriesAndStatistics) {
    SpeakerManager manager = database();
    EXPECT_EQ(manager.getGlobalSpeakerStats().totalSpeakers, 0);
    Speaker busy = known("1");
    busy.updateCount = 30;
    busy.duration = 1.25F;
    Speaker quiet = known("10", 1);
    quiet.updateCount = 10;
    quiet.rawEmbeddings.clear();
    quiet.duration = 1.75F;
    manager.initializeKnownSpeakers({busy, quiet, known("2", 2)}, Mode::skip, true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    // Despite the method's name the result is the list of ids; the names here would read "Known 1"
    // and so on.
    EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());
    EXPECT_EQ(manager.getSpeakerList().size(), 3u);
    EXPECT_EQ(manager.getAllSpeakers().at("10").updateCount, 10);
    EXPECT_FALSE(manager.getSpeaker("3"));

    manager.removeSpeaker("2", false);
    // Opened after the loads and the removal, so that it sees only the statistics line.
    LogCapture capture;
    const auto stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_FLOAT_EQ(stats.totalDuration, 3.0F);
    // The update counts of 30 and 10 give the 2.000 seen in the log line, while the returned
    // average is 1. Anyone comparing the two must expect them to differ.
    EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0F);
    // The history of speaker 10 was cleared before loading, so one of the two remaining speakers
    // counts.
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_TRUE(logged(capture, Level::info,
                       "Global stats - Speakers: 2, Duration: 3.0s, Avg confidence: 2.000, With history: 1"));
}

TEST(SpeakerManager, CopiesAreIndependent) {
    SpeakerManager original = database();
    original.assignSpeaker(basisVector(0), 2.0F);
    SpeakerManager copy = original;
    copy.assignSpeaker(basisVector(1), 2.0F);
    copy.removeSpeaker("1", false);
    EXPECT_EQ(original.speakerIds(), (std::vector<std::string>{"1"}));
    // The copy has already given out number 2, but its counter is its own, so the original still
    // gives out 2 next.
    EXPECT_EQ(nextNewId(original), "2");
}

} // namespace
} // namespace sonvale
