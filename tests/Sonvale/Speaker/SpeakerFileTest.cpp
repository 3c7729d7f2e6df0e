/*
 * Checks that speakers survive the trip to JSON and to a file, and that bad data is refused on the
 * way in and on the way out. The SpeakerJson tests convert a Speaker directly and expect nlohmann
 * exceptions; the SpeakerFile tests go through save and load, which report failures as
 * SpeakerFileError with a kind. Many tests start from the one sample speaker and spoil a single
 * value, so a refusal can be traced to that value. The file tests also count directory entries,
 * which shows whether a save left anything behind.
 */
#include "Sonvale/Speaker/SpeakerFile.hpp"
#include "Sonvale/Speaker/SpeakerFileError.hpp"
#include "Sonvale/Speaker/SpeakerManager.hpp"
#include "SpeakerFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace sonvale {
namespace {

using testing::basisVector;
using testing::rawEntries;
using testing::secondsAfterReference;
using testing::TemporaryDirectory;
using testing::vectorAtDistance;

// Given in lower case, so that the expected JSON shows the change to upper case on writing.
const platform::Uuid segment = *platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

// The dates 10.25 and -20.5 are exact in binary, which lets tests compare them without a
// tolerance. The embedding has two values, and the kept entry must have two as well, since reading
// refuses a speaker whose lengths differ.
Speaker sampleSpeaker() {
    return Speaker::stored("3", "Ann", {0.6F, 0.8F}, 2.5F, secondsAfterReference(10.25), secondsAfterReference(-20.5),
                           4, {RawEmbedding::stored(segment, {0.1F, 3}, secondsAfterReference(5))}, true);
}

std::string fileText(const std::filesystem::path &path) {
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

void writeText(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path) << text;
}

// Returns the kind of error that load threw. An exception of another type is not caught and fails
// the calling test. ADD_FAILURE is used because the fatal gtest macros need a function returning
// void; the value returned after it has no meaning.
SpeakerFileErrorCode loadFailure(const std::filesystem::path &path,
                                 std::uintmax_t limit = SpeakerFile::defaultSizeLimit) {
    try {
        SpeakerFile::load(path, limit);
    } catch (const SpeakerFileError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "loading " << path << " succeeded";
    return {};
}

TEST(SpeakerJson, WritesEveryKeyInOrderWithReferenceDatesAndUpperCaseUuids) {
    // The ordered type keeps the keys in the order they were written; plain nlohmann::json would
    // sort them by name and the text below would not match.
    const nlohmann::ordered_json json = sampleSpeaker();
    // The float 0.6F widened to double would print as 0.6000000238418579, so the expected 0.6 also
    // demands that floats are written in their short form.
    EXPECT_EQ(json.dump(), R"({"id":"3","name":"Ann","currentEmbedding":[0.6,0.8],"duration":2.5,)"
                           R"("createdAt":10.25,"updatedAt":-20.5,"updateCount":4,"rawEmbeddings":[)"
                           R"({"segmentId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","embedding":[0.1,3.0],)"
                           R"("timestamp":5.0}],"isPermanent":true})");
    using namespace std::chrono;
    // One day after the start of 2001 gives 86400, and the Unix epoch lies 978307200 seconds
    // before the reference, hence the negative number.
    EXPECT_EQ(secondsSinceReferenceDate(sys_days(year(2001) / January / 2)), 86400.0);
    EXPECT_EQ(secondsSinceReferenceDate(system_clock::time_point()), -978307200.0);
}

TEST(SpeakerJson, ReadingNeedsEveryKeyWithAValueOfItsKind) {
    const nlohmann::json valid = sampleSpeaker();
    for (const char *key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        // A fresh copy per key keeps the removals apart, so each failure belongs to exactly one
        // missing key.
        nlohmann::json broken = valid;
        broken.erase(key);
        EXPECT_THROW(broken.get<Speaker>(), nlohmann::json::exception) << key;
    }
    for (const char *key : {"segmentId", "embedding", "timestamp"}) {
        nlohmann::json broken = valid;
        broken["rawEmbeddings"][0].erase(key);
        EXPECT_THROW(broken.get<Speaker>(), nlohmann::json::exception) << key;
    }
    struct Case {
        const char *key;
        nlohmann::json value;
    };
    // Each value replaces one key of a valid speaker. Some have the wrong type, as 1.5 for a
    // count; others have the right type but cannot be held, as 1e39, where a float ends near
    // 3.4e38.
    for (const auto &[key, value] : {Case{"updateCount", 1.5}, Case{"isPermanent", "yes"}, Case{"id", 3},
                                     Case{"createdAt", 1e300}, Case{"currentEmbedding", {1, "x"}},
                                     // beyond the float range, which would read as infinity
                                     Case{"currentEmbedding", {1e39, 0}}, Case{"duration", -1e39},
                                     // inside the clock's range, but too near its start to be saved again
                                     Case{"createdAt", -9.0e9},
                                     // kept embeddings of another length than the speaker's
                                     Case{"rawEmbeddings", nlohmann::json::array({RawEmbedding::stored(
                                                               segment, {1, 2, 3}, secondsAfterReference(5))})}}) {
        nlohmann::json broken = valid;
        broken[key] = value;
        EXPECT_THROW(broken.get<Speaker>(), nlohmann::json::exception) << key;
    }
    nlohmann::json badUuid = valid;
    badUuid["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
    EXPECT_THROW(badUuid.get<Speaker>(), nlohmann::json::exception);
}

// Reading must not normalize the embedding or shorten the history. The vector starting 3, 4 has
// length 5 and must come back unscaled, and 60 entries must remain 60.
TEST(SpeakerJson, ReadingKeepsValuesAsWritten) {
    nlohmann::json json = sampleSpeaker();
    json["rawEmbeddings"] = nlohmann::json(rawEntries(60, 0));
    // Sized from the kept entries, which have 256 values: with the sample's two values the speaker
    // would be refused for unequal lengths.
    std::vector<float> unnormalized(json["rawEmbeddings"][0]["embedding"].size(), 0.0F);
    unnormalized[0] = 3;
    unnormalized[1] = 4;
    json["currentEmbedding"] = unnormalized;
    const Speaker speaker = json.get<Speaker>();
    EXPECT_EQ(speaker.currentEmbedding, unnormalized);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 60u);
    EXPECT_EQ(speaker.rawEmbeddings[0].segmentId(), json["rawEmbeddings"][0].get<RawEmbedding>().segmentId());
    EXPECT_EQ(speaker.updatedAt, secondsAfterReference(-20.5));
    EXPECT_TRUE(speaker.isPermanent);
}

TEST(SpeakerJson, DatesAtTheEndsOfTheClockCannotBeWritten) {
    using Clock = std::chrono::system_clock;
    Speaker speaker = sampleSpeaker();
    // One second above the clock's minimum is a valid time point, but its distance to the 2001
    // reference no longer fits the clock's duration, so it cannot be expressed as reference
    // seconds.
    speaker.createdAt = Clock::time_point(Clock::duration::min() + std::chrono::seconds(1));
    EXPECT_THROW(nlohmann::ordered_json(speaker).dump(), nlohmann::json::exception);
    Speaker distant = sampleSpeaker();
    distant.createdAt = secondsAfterReference(-8.0e9); // about the year 1748: still stored and read back
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json(distant).dump()).get<Speaker>().createdAt, distant.createdAt);
}

// nlohmann's dump writes NaN and infinity as null without complaint, so the refusal has to happen
// while the speaker is converted.
TEST(SpeakerJson, NonFiniteValuesCannotBeWritten) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Speaker speaker = sampleSpeaker();
        speaker.currentEmbedding[1] = bad;
        EXPECT_THROW(nlohmann::ordered_json(speaker).dump(), nlohmann::json::exception);
        speaker = sampleSpeaker();
        speaker.duration = bad;
        EXPECT_THROW(nlohmann::json(speaker).dump(), nlohmann::json::exception);
    }
}

// Compares two speakers field by field. Embeddings and durations must match exactly after the trip
// through text; times get a tolerance because the clock is finer than the stored number.
void expectSameSpeaker(const Speaker &actual, const Speaker &expected) {
    // Dates travel as double seconds since 2001, which holds them to well under a microsecond.
    const auto near = [](SpeakerTimestamp a, SpeakerTimestamp b) {
        return std::chrono::abs(a - b) < std::chrono::microseconds(1);
    };
    EXPECT_EQ(actual.id(), expected.id());
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.currentEmbedding, expected.currentEmbedding);
    EXPECT_EQ(actual.duration, expected.duration);
    EXPECT_TRUE(near(actual.createdAt, expected.createdAt));
    EXPECT_TRUE(near(actual.updatedAt, expected.updatedAt));
    EXPECT_EQ(actual.updateCount, expected.updateCount);
    EXPECT_EQ(actual.isPermanent, expected.isPermanent);
    // Stops here on a difference, because the loop below indexes both lists by the expected size.
    ASSERT_EQ(actual.rawEmbeddings.size(), expected.rawEmbeddings.size());
    for (std::size_t i = 0; i < expected.rawEmbeddings.size(); ++i) {
        EXPECT_EQ(actual.rawEmbeddings[i].segmentId(), expected.rawEmbeddings[i].segmentId());
        EXPECT_EQ(actual.rawEmbeddings[i].embedding(), expected.rawEmbeddings[i].embedding());
        EXPECT_TRUE(near(actual.rawEmbeddings[i].timestamp(), expected.rawEmbeddings[i].timestamp()));
    }
}

TEST(SpeakerFile, DatabaseSurvivesASaveAndLoad) {
    TemporaryDirectory directory;
    SpeakerManager original(0.84F, 0.56F, 1.0F, 2.0F);
    // The first voice becomes speaker 1, the second at distance 0.3 refines it, and the third is
    // orthogonal and becomes speaker 2. The guest's three-value embedding is stored by the upsert
    // and written to the file, but a manager does not load it back.
    original.assignSpeaker(basisVector(0), 2.0F);
    original.assignSpeaker(vectorAtDistance(0.3F), 1.3F);
    original.assignSpeaker(basisVector(5), 4.1F);
    original.upsertSpeaker(Speaker("guest", "Guest", {0.1F, 0.2F, 0.3F}, 0.7F));
    original.makeSpeakerPermanent("2");

    const auto path = directory / "speakers.json";
    SpeakerFile::save(path, original.getSpeakerList());
    const std::vector<Speaker> loaded = SpeakerFile::load(path);

    SpeakerManager restored(0.84F, 0.56F, 1.0F, 2.0F);
    restored.initializeKnownSpeakers(loaded, SpeakerInitializationMode::reset, true);
    EXPECT_EQ(restored.speakerIds(), (std::vector<std::string>{"1", "2"})) << "only 256-value embeddings load";
    ASSERT_EQ(loaded.size(), 3u);
    for (const Speaker &speaker : loaded)
        expectSameSpeaker(speaker, *original.getSpeaker(speaker.id()));
    // The loaded ids 1 and 2 must move the counter on; otherwise the new voice would be given a
    // number already taken.
    EXPECT_EQ(restored.assignSpeaker(basisVector(9), 2.0F)->id(), "3");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1) << "no temporary left";
}

TEST(SpeakerFile, FailedSaveKeepsThePreviousFile) {
    TemporaryDirectory directory;
    const auto path = directory / "speakers.json";
    SpeakerFile::save(path, {sampleSpeaker()});
    const std::string before = fileText(path);

    Speaker broken = sampleSpeaker();
    broken.currentEmbedding[0] = std::numeric_limits<float>::quiet_NaN();
    try {
        SpeakerFile::save(path, {broken});
        FAIL() << "saving a NaN succeeded";
    } catch (const SpeakerFileError &error) {
        // The conversion fails before the old file is replaced, and the text must name the bad
        // value, so a caller can tell this from a disk error.
        EXPECT_EQ(error.kind(), SpeakerFileErrorCode::writeFailed);
        EXPECT_NE(std::string(error.what()).find("nan"), std::string::npos) << error.what();
    }
    EXPECT_EQ(fileText(path), before);

    EXPECT_THROW(SpeakerFile::save(directory / "missing" / "speakers.json", {sampleSpeaker()}), SpeakerFileError);
    // One entry means that neither failed save left a temporary file and that the missing
    // directory was not created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

TEST(SpeakerFile, SavingKeepsTheFilesAccessRightsAndSymbolicLinks) {
    TemporaryDirectory directory;
    const auto target = directory / "private.json", link = directory / "speakers.json";
    SpeakerFile::save(target, {});
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    // The link holds just the file name, which is resolved relative to the link's own directory.
    std::filesystem::create_symlink(target.filename(), link);

    // Saving through the link has to replace the file it points to. Replacing the link itself
    // would leave private.json with its old empty list, and a new file with default rights would
    // open the data to other users.
    SpeakerFile::save(link, {sampleSpeaker()});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(SpeakerFile::load(target).size(), 1u);
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 2) << "no temporary left";
}

TEST(SpeakerFile, RefusesOversizedMissingAndMalformedFiles) {
    TemporaryDirectory directory;
    const auto path = directory / "speakers.json";
    SpeakerFile::save(path, {sampleSpeaker()});
    const auto size = std::filesystem::file_size(path);
    // The limit is inclusive: a file of exactly that size loads, and one byte less as the limit
    // refuses it.
    EXPECT_EQ(SpeakerFile::load(path, size).size(), 1u);
    EXPECT_EQ(loadFailure(path, size - 1), SpeakerFileErrorCode::fileTooLarge);
    EXPECT_EQ(loadFailure(directory / "absent.json"), SpeakerFileErrorCode::readFailed);
    EXPECT_EQ(loadFailure(directory.path()), SpeakerFileErrorCode::readFailed);
    // Opening a pipe for reading normally blocks until a writer appears, so a load that simply
    // opened it would hang this test.
    ASSERT_EQ(::mkfifo((directory / "pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(loadFailure(directory / "pipe.json"), SpeakerFileErrorCode::readFailed); // refused, not waited on
    // About a million nested arrays. A reader that recursed once per level could exhaust the
    // stack; the load must end with an ordinary error instead. The kind also shows that this file
    // is below the default size limit.
    writeText(directory / "deep.json", std::string(1 << 20, '['));
    EXPECT_EQ(loadFailure(directory / "deep.json"), SpeakerFileErrorCode::invalidContents);

    struct Case {
        const char *name, *text;
    };
    for (auto [name, text] : {Case{"truncated", R"([{"id":"1")"},
                              {"object", R"({"id":"1"})"},
                              {"incomplete", R"([{"id":"1","name":"x"}])"},
                              {"empty", ""}}) {
        writeText(directory / name, text);
        EXPECT_EQ(loadFailure(directory / name), SpeakerFileErrorCode::invalidContents) << name;
    }
    // An empty array is a valid database without speakers, unlike the empty file refused above.
    writeText(path, "[]");
    EXPECT_TRUE(SpeakerFile::load(path).empty());
}

} // namespace
} // namespace sonvale
