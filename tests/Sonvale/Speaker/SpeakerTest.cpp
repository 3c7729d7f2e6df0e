/*
 * Follows a speaker from construction through updates, removals and merges, checking how its main
 * embedding is averaged and blended from the raw embeddings it gathers. The raw lists are made by
 * hand, with seconds and axes chosen so that the expected order and mean are easy to work out. The
 * last tests convert a speaker to a SendableSpeaker and check the numeric id, the label and its
 * independence from the source.
 */
#include "Sonvale/Speaker/Speaker.hpp"
#include "Sonvale/Shared/VDSPOperations.hpp"
#include "Sonvale/Speaker/SendableSpeaker.hpp"
#include "SpeakerFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace sonvale {
namespace {

using testing::basisVector;
using testing::rawEntries;
using testing::secondsAfterReference;

// Returns void because ASSERT_EQ needs that. The size check ends only this helper, not the calling
// test, but keeps the loop within both vectors.
void expectVectorsNear(const std::vector<float> &actual, const std::vector<float> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "at " << i;
}

// Weighted element-wise sum, not normalized; b must be at least as long as a.
std::vector<float> sum(const std::vector<float> &a, const std::vector<float> &b, float wa = 1, float wb = 1) {
    std::vector<float> result(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        result[i] = wa * a[i] + wb * b[i];
    return result;
}

// The raw entry equals the main embedding, so recalculating alone would not change the direction.
// Adding it this way does not raise updateCount, which is why one later update is expected to give
// 2.
Speaker speakerWithOneRaw(const std::vector<float> &embedding) {
    Speaker speaker("1", std::nullopt, embedding, 2.0F);
    speaker.addRawEmbedding(RawEmbedding(platform::Uuid::random(), embedding, secondsAfterReference(0)));
    return speaker;
}

TEST(Speaker, InitializerNamesAfterIdAndNormalizes) {
    Speaker speaker(std::nullopt, std::nullopt, {3, 4}, 1.5F);
    EXPECT_TRUE(platform::Uuid::parse(speaker.id()).has_value());
    EXPECT_EQ(speaker.id(), platform::Uuid::parse(speaker.id())->string()) << "upper case";
    EXPECT_EQ(speaker.name, speaker.id());
    expectVectorsNear(speaker.currentEmbedding, {0.6F, 0.8F});
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_FALSE(speaker.isPermanent);
    EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
}

TEST(Speaker, UpdateIgnoresEmbeddingsNoLongerThanATenth) {
    const std::vector<float> e1 = basisVector(0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The second vector has length sqrt(0.0098), about 0.099, just under the limit. The last has a
    // NaN length, which compares false with any number, so a guard that only rejects small lengths
    // would let it through.
    for (const std::vector<float> &embedding : {std::vector<float>(256, 0.0F), std::vector<float>{0.07F, 0.07F},
                                                std::vector<float>{}, std::vector<float>{nan, 1.0F}}) {
        Speaker speaker = speakerWithOneRaw(e1);
        // Speaker equality looks at the id alone, so comparing whole objects would prove nothing;
        // the fields are compared one by one instead.
        const Speaker before = speaker;
        speaker.updateMainEmbedding(3.0F, embedding, platform::Uuid::random(), 0.9F);
        EXPECT_EQ(speaker.duration, before.duration);
        EXPECT_EQ(speaker.updateCount, before.updateCount);
        EXPECT_EQ(speaker.updatedAt, before.updatedAt);
        EXPECT_EQ(speaker.rawEmbeddings, before.rawEmbeddings);
        EXPECT_EQ(speaker.currentEmbedding, before.currentEmbedding);
    }
}

TEST(Speaker, UpdateAveragesOnTopOfTheMeanOfKeptEmbeddings) {
    const std::vector<float> e1 = basisVector(0);
    const std::vector<float> e2 = VDSPOperations::l2Normalize(sum(basisVector(0), basisVector(1), 0.2F, 1.0F));
    Speaker speaker = speakerWithOneRaw(e1);
    const platform::Uuid segment = platform::Uuid::random();

    speaker.updateMainEmbedding(1.25F, e2, segment, 0.9F);

    ASSERT_EQ(speaker.rawEmbeddings.size(), 2u);
    EXPECT_EQ(speaker.rawEmbeddings[1].segmentId(), segment);
    // The new entry joins the raw list first, the mean of e1 and e2 is taken, about (0.773,
    // 0.634), and then e2 is blended in at 0.1, giving about (0.731, 0.683). Blending straight
    // into the old main embedding would give about (0.994, 0.106).
    const std::vector<float> mean = VDSPOperations::l2Normalize(sum(e1, e2));
    expectVectorsNear(speaker.currentEmbedding, VDSPOperations::l2Normalize(sum(mean, e2, 0.9F, 0.1F)));
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_FLOAT_EQ(speaker.duration, 3.25F);
    EXPECT_GT(speaker.updatedAt, speaker.createdAt);
}

TEST(Speaker, AddingBeyondTheCapDropsTheFrontEntryWhateverItsAge) {
    Speaker speaker("1");
    speaker.rawEmbeddings = rawEntries(50, 100);
    // Older than the 50 stored entries, which start at second 100. Eviction goes by position, so
    // second 100 leaves and this entry stays; eviction by age would drop the newcomer itself.
    const RawEmbedding older(platform::Uuid::random(), basisVector(7), secondsAfterReference(1));

    speaker.addRawEmbedding(older);

    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().timestamp(), secondsAfterReference(101));
    EXPECT_EQ(speaker.rawEmbeddings.back(), older);
}

TEST(Speaker, RecalculationAveragesOnlyEntriesOfTheFirstLength) {
    Speaker speaker("1");
    const auto at = secondsAfterReference(0);
    // The first entry has 256 values and sets the length, so the 192-value entry is left out. The
    // other two average to 0.5 on each axis, which normalizing lifts to 0.7071.
    speaker.rawEmbeddings = {RawEmbedding(platform::Uuid::random(), basisVector(0), at),
                             RawEmbedding(platform::Uuid::random(), basisVector(5, 192), at),
                             RawEmbedding(platform::Uuid::random(), basisVector(1), at)};
    speaker.recalculateMainEmbedding();
    std::vector<float> expected(256, 0.0F);
    expected[0] = expected[1] = static_cast<float>(1 / std::sqrt(2.0));
    expectVectorsNear(speaker.currentEmbedding, expected);
}

TEST(Speaker, RemovingEntries) {
    Speaker speaker = speakerWithOneRaw(basisVector(3));
    // Points along another axis than the stored entry, so an unwanted recalculation would be
    // visible.
    speaker.currentEmbedding = basisVector(9);
    const RawEmbedding only = speaker.rawEmbeddings.front();

    EXPECT_EQ(speaker.removeRawEmbedding(platform::Uuid::random()), std::nullopt);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);

    EXPECT_EQ(speaker.removeRawEmbedding(only.segmentId()), only);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.currentEmbedding, basisVector(9)) << "an empty list leaves the main embedding";
}

TEST(Speaker, MergeOverTheCapKeepsTheNewestFiftyNewestFirst) {
    Speaker destination("1", "Alice");
    destination.rawEmbeddings = rawEntries(30, 0, 0); // seconds 0…29
    Speaker source("2", "Bob");
    source.rawEmbeddings = rawEntries(30, 15, 100); // seconds 15…44, interleaving with the destination's
    destination.duration = 10;
    source.duration = 5;
    destination.updateCount = 4;
    source.updateCount = 3;
    const std::vector<RawEmbedding> ownEntries = destination.rawEmbeddings;

    destination.mergeWith(source);

    // 60 entries span seconds 0…44 with 15…29 present twice: the newest 50 reach down to second 10, and of
    // the two entries of one second the destination's, first in the concatenation, stays first.
    const auto &merged = destination.rawEmbeddings;
    // Seconds 44 to 30 fill positions 0 to 14, the doubled seconds 29 to 15 fill 15 to 44, and
    // seconds 14 to 10 fill the last five. Position 15 is therefore the destination's second 29,
    // and position 16 the source's, at its index 14.
    ASSERT_EQ(merged.size(), 50u);
    EXPECT_EQ(merged.front(), source.rawEmbeddings.back());
    EXPECT_EQ(merged[15], ownEntries[29]);
    EXPECT_EQ(merged[16], source.rawEmbeddings[14]);
    EXPECT_EQ(merged.back(), ownEntries[10]);
    for (std::size_t i = 1; i < merged.size(); ++i)
        EXPECT_GE(merged[i - 1].timestamp(), merged[i].timestamp());
    EXPECT_EQ(destination.name, "Alice");
    EXPECT_FLOAT_EQ(destination.duration, 15);
    EXPECT_EQ(destination.updateCount, 7);
    EXPECT_EQ(destination.id(), "1");
}

TEST(Speaker, MergeWithinTheCapKeepsConcatenationOrderAndTakesTheGivenName) {
    Speaker destination("1", "Alice");
    destination.rawEmbeddings = rawEntries(20, 100, 0);
    destination.isPermanent = true;
    Speaker source("2", "Bob");
    // The source is older than the destination, so sorting newest first would put second 119 at
    // the front. With 40 entries nothing is sorted, and 119 stays at index 19.
    source.rawEmbeddings = rawEntries(20, 0, 50);

    destination.mergeWith(source, "Carol");

    ASSERT_EQ(destination.rawEmbeddings.size(), 40u);
    EXPECT_EQ(destination.rawEmbeddings[19].timestamp(), secondsAfterReference(119));
    EXPECT_EQ(destination.rawEmbeddings[20], source.rawEmbeddings[0]);
    EXPECT_EQ(destination.name, "Carol");
    EXPECT_TRUE(destination.isPermanent);
    EXPECT_EQ(destination.currentEmbedding.size(), 256u);
}

TEST(Speaker, EqualityAndHashFollowTheIdAlone) {
    const Speaker a("7", "A", basisVector(0));
    const Speaker b("7", "B", basisVector(1));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Speaker>()(a), std::hash<Speaker>()(b));
    EXPECT_NE(a, Speaker("8", "A", basisVector(0)));
}

TEST(SendableSpeaker, ReadsDecimalIdsAndHashesTheRest) {
    struct Case {
        const char *id;
        std::int64_t want;
    };
    // An optional sign and leading zeros are accepted, and both ends of the signed 64-bit range
    // are still read as numbers.
    for (auto [id, want] : {Case{"42", 42},
                            {"+7", 7},
                            {"-3", -3},
                            {"007", 7},
                            {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                            {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}})
        EXPECT_EQ(Speaker(id).toSendable().id(), want) << id;
    // A leading space, a trailing letter, a lone sign or a value one past the maximum is not taken
    // as a number. The id is then non-negative and comes out the same for two separately built
    // speakers.
    for (const char *id : {" 5", "5a", "", "+", "-", "9223372036854775808", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        const SendableSpeaker sendable = Speaker(id).toSendable();
        EXPECT_GE(sendable.id(), 0) << id;
        EXPECT_EQ(sendable.id(), Speaker(id).toSendable().id()) << id;
    }
}

TEST(SendableSpeaker, CopiesTheSpeakerAndLabelsNamelessOnes) {
    Speaker speaker("12", "", {3, 4}, 2.5F, secondsAfterReference(10), secondsAfterReference(20));
    const SendableSpeaker sendable = speaker.toSendable();
    EXPECT_EQ(sendable.label(), "Speaker #12");
    EXPECT_EQ(sendable.mainEmbedding(), speaker.currentEmbedding);
    EXPECT_EQ(sendable.duration(), 2.5F);
    EXPECT_EQ(sendable.createdAt(), secondsAfterReference(10));
    EXPECT_EQ(sendable.updatedAt(), secondsAfterReference(20));
    speaker.currentEmbedding[0] = 99;
    EXPECT_NE(sendable.mainEmbedding()[0], 99) << "a snapshot shares nothing";

    EXPECT_EQ(Speaker("12", "Dana").toSendable().label(), "Dana");
}

TEST(SendableSpeaker, EqualityComparesNameButHashIgnoresIt) {
    const SendableSpeaker a(5, "A", 0, {}, {}, {});
    const SendableSpeaker b(5, "B", 0, {}, {}, {});
    EXPECT_NE(a, b);
    // Duration and embedding differ here without affecting equality. The unequal a and b may share
    // a hash, since only equal objects are required to hash alike.
    EXPECT_EQ(a, SendableSpeaker(5, "A", 1, {1}, {}, {}));
    EXPECT_EQ(std::hash<SendableSpeaker>()(a), std::hash<SendableSpeaker>()(b));
}

} // namespace
} // namespace sonvale
