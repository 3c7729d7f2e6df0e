/*
 * Tests the clustering stage of the offline diarizer, from prepared embeddings to speaker labels,
 * segments, timings and the JSON export. The assignment rule is first tested alone on small score
 * tables. The fixtures then feed hand-made PreparedDiarization values straight into cluster, so
 * neither segmentation nor embedding extraction runs. Most of these tests share one scene: two
 * voices over five windows, plus a third local speaker in the last window that has no cluster
 * left. The captured log shows what the result itself does not, such as how many embeddings took
 * part in training.
 */
#include "Sonvale/Diarizer/Offline/ConstrainedClusterAssignment.hpp"
#include "Sonvale/Diarizer/Offline/Manager/ManagerFakes.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>

namespace sonvale {
namespace {

using testing::ToneModels;

TEST(ConstrainedClusterAssignment, GivesEachLocalSpeakerOfAWindowItsOwnBestCluster) {
    struct Case {
        std::string name;
        std::vector<std::vector<double>> scores;
        std::vector<std::int64_t> windows;
        std::vector<int> expected;
    };
    // Assignment maximizes the total per window, not each row's own best. In the first case 0.9 +
    // 0.6 = 1.5 beats 0.1 + 0.8 = 0.9, so the second speaker gives up centroid 0. In the
    // interleaved case rows 0 and 2 compete as window 2, and 0.9 + 0.2 = 1.1 beats 0.1 + 0.7 =
    // 0.8. A speaker left without a centroid gets -2.
    const std::vector<Case> cases{
        {"both prefer centroid 0: the larger total wins", {{0.9, 0.1}, {0.8, 0.6}}, {0, 0}, {0, 1}},
        {"different windows may share a cluster", {{0.9, 0.1}, {0.8, 0.6}}, {0, 1}, {0, 0}},
        {"three speakers, two centroids: one left over", {{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.5}}, {4, 4, 4}, {0, 1, -2}},
        {"windows interleaved in the list", {{0.1, 0.9}, {0.9, 0.1}, {0.2, 0.7}}, {2, 1, 2}, {1, 0, 0}},
        {"nothing to assign", {}, {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConstrainedClusterAssignment::assign(c.scores, c.windows), c.expected) << c.name;
    // One row of scores without a window index is a mismatch and is refused.
    EXPECT_THROW(ConstrainedClusterAssignment::assign({{1.0}}, {}), OfflineDiarizationError);
}

// Only the first two values differ from zero, so a voice is a direction in a plane: (1, 0) for A,
// (0, 1) for B, and mixtures between them.
std::vector<float> voice(float a, float b) {
    std::vector<float> values(256, 0.0F);
    values[0] = a;
    values[1] = b;
    return values;
}

TimedEmbedding record(std::int64_t chunk, std::int64_t speaker, std::vector<float> embedding) {
    // rho is copied out before the embedding is moved into the result, and it takes the first 128
    // values, so the embedding must have at least that many.
    std::vector<double> rho(embedding.begin(), embedding.begin() + 128);
    for (auto &value : rho)
        value = std::isfinite(value) ? value * 100.0 : 0.0;
    return {chunk,
            speaker,
            2,
            7,
            std::vector<float>(10, 1.0F),
            static_cast<double>(chunk),
            chunk + 1.0,
            std::move(embedding),
            std::move(rho)};
}

// Windows of 10 frames: local speaker 0 talks in the first half, 1 in the second, 2 along with 0.
SegmentationOutput activeWindows(std::int64_t windows) {
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < 10; ++f)
        frames.push_back(f < 5 ? std::vector<float>{1.0F, 0.0F, 1.0F} : std::vector<float>{0.0F, 1.0F, 0.0F});
    std::vector<FrameMatrix> weights(static_cast<std::size_t>(windows), FrameMatrix::fromRows(frames));
    std::vector<double> offsets;
    for (std::int64_t w = 0; w < windows; ++w)
        offsets.push_back(static_cast<double>(w));
    // Offsets lie one second apart, which is the window length in smallConfig, so the windows meet
    // without overlapping.
    return {{}, weights, windows, 10, 3, offsets, 0.1};
}

// Voice A in windows 0-3 as local speaker 0, voice B as local speaker 1, and in window 4 a third local
// speaker close to A.
PreparedDiarization twoVoicesThreeInTheLastWindow() {
    PreparedDiarization prepared;
    prepared.segmentation = activeWindows(5);
    for (std::int64_t w = 0; w < 5; ++w) {
        // The second component grows by 0.02 per window, so the embeddings of one voice are close
        // but not identical.
        prepared.timedEmbeddings.push_back(record(w, 0, voice(1.0F, 0.02F * static_cast<float>(w))));
        prepared.timedEmbeddings.push_back(record(w, 1, voice(0.02F * static_cast<float>(w), 1.0F)));
    }
    // Window w fills list positions 2w and 2w + 1, which puts this extra speaker last, at position
    // 10 of 11. Tests below address records by these positions.
    prepared.timedEmbeddings.push_back(record(4, 2, voice(0.9F, 0.1F)));
    prepared.segmentationSeconds = 5;
    prepared.embeddingExtractionSeconds = 5;
    prepared.prepareWallSeconds = 6;
    return prepared;
}

// Gives each test fresh fake models and its own log capture. A manager must be initialized before
// cluster can run, and the helper takes care of that order; tests that need the failure build a
// bare manager themselves.
struct ClusteringStageTest : ::testing::Test {
    ToneModels models;
    testing::LogCapture logs;

    OfflineDiarizerManager manager(OfflineDiarizerConfig config) {
        OfflineDiarizerManager made(std::move(config), {});
        made.initialize(models.set());
        return made;
    }
    static OfflineDiarizerConfig exposing() {
        auto config = testing::smallConfig();
        config.exposeChunkEmbeddings = true;
        return config;
    }
};

TEST_F(ClusteringStageTest, AssignsOneToOnePerWindowAndLeavesTheSurplusSpeakerUnassigned) {
    const auto result = manager(exposing()).cluster(twoVoicesThreeInTheLastWindow());
    ASSERT_TRUE(result.chunkEmbeddings());
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> speakers;
    // Keyed by window and local speaker, because a local speaker index has no meaning outside its
    // window.
    for (const auto &embedding : *result.chunkEmbeddings())
        speakers[{embedding.chunkIndex(), embedding.speakerIndex()}] = embedding.speakerId();
    for (std::int64_t w = 0; w < 5; ++w) {
        EXPECT_EQ((speakers[{w, 0}]), "S1") << w;
        EXPECT_EQ((speakers[{w, 1}]), "S2") << w;
    }
    // The label is "S" plus the cluster index plus one: 0 becomes S1, 1 becomes S2, and the
    // unassigned -2 becomes S-1.
    EXPECT_EQ((speakers[{4, 2}]), "S-1");
    EXPECT_TRUE(logs.contains("Clustering will use 11/11 embeddings (NaN filtered)"));
    EXPECT_TRUE(logs.containsFragment("s with 2 centroids (assignment histogram: [-2: 1, 0: 5, 1: 5])"));
    std::set<std::string> labels;
    for (const auto &segment : result.segments())
        labels.insert(segment.speakerId());
    // The unassigned speaker keeps its chunk embedding but must not surface as a speaker of its
    // own in the segments or the database.
    EXPECT_EQ(labels, (std::set<std::string>{"S1", "S2"}));
    ASSERT_TRUE(result.speakerDatabase());
    EXPECT_EQ(result.speakerDatabase()->size(), 2U);
}

TEST_F(ClusteringStageTest, WithoutOneToOneAssignmentTheThirdSpeakerJoinsItsNearestCluster) {
    auto config = exposing();
    config.clustering.constrainedAssignment = false;
    const auto result = manager(config).cluster(twoVoicesThreeInTheLastWindow());
    // The last chunk embedding is the third speaker of window 4, whose voice (0.9, 0.1) points
    // almost the same way as A.
    EXPECT_EQ(result.chunkEmbeddings()->back().speakerId(), "S1");
}

TEST_F(ClusteringStageTest, NonFiniteEmbeddingsAreLeftOutOfTrainingButStillAssigned) {
    auto prepared = twoVoicesThreeInTheLastWindow();
    // Positions 2 and 3 are the two voices of window 1. The rho vectors were built earlier and
    // stay finite, so the 256-value embedding alone decides who is left out.
    prepared.timedEmbeddings[2].embedding256[5] = std::numeric_limits<float>::quiet_NaN();
    prepared.timedEmbeddings[3].embedding256[9] = std::numeric_limits<float>::infinity();
    const auto result = manager(exposing()).cluster(prepared);
    EXPECT_TRUE(logs.contains("Clustering will use 9/11 embeddings (NaN filtered)"));
    EXPECT_TRUE(logs.containsFragment("2 embeddings hold non-finite values"));
    EXPECT_EQ(result.chunkEmbeddings()->size(), 11U);
}

TEST_F(ClusteringStageTest, ASingleEmbeddingIsItsOwnSpeaker) {
    PreparedDiarization prepared;
    prepared.segmentation = activeWindows(1);
    // Local speaker 1 is used on purpose: the label S1 comes from cluster 0 and not from the local
    // index, which would give S2.
    prepared.timedEmbeddings = {record(0, 1, voice(1.0F, 0.0F))};
    const auto result = manager(exposing()).cluster(prepared);
    EXPECT_EQ(result.chunkEmbeddings()->front().speakerId(), "S1");
    ASSERT_FALSE(result.segments().empty());
    EXPECT_EQ(result.segments().front().speakerId(), "S1");
}

TEST_F(ClusteringStageTest, NoEmbeddingsOrNoModelsFail) {
    PreparedDiarization prepared;
    prepared.segmentation = activeWindows(2);
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW checks the type alone, so the inner catch looks at the kind and
                // rethrows for the outer check.
                manager(testing::smallConfig()).cluster(prepared);
            } catch (const OfflineDiarizationError &error) {
                EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
                throw;
            }
        },
        OfflineDiarizationError);
    // The embeddings passed in are good, so the missing initialize call is the one reason left to
    // fail.
    OfflineDiarizerManager bare(testing::smallConfig(), {});
    try {
        bare.cluster(twoVoicesThreeInTheLastWindow());
        FAIL() << "no failure";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_STREQ(error.what(), "Model not loaded: offline-diarizer");
    }
}

TEST_F(ClusteringStageTest, ChunkEmbeddingsOnlyOnRequestAndTimingsClampPostProcessing) {
    const auto result = manager(testing::smallConfig()).cluster(twoVoicesThreeInTheLastWindow());
    EXPECT_FALSE(result.chunkEmbeddings());
    ASSERT_TRUE(result.timings());
    // 5 s of segmentation and 5 s of embedding overlapped within 6 s of wall time.
    EXPECT_EQ(result.timings()->postProcessingSeconds(), 0.0);
    EXPECT_EQ(result.timings()->segmentationSeconds(), 5.0);
    // 0.5 is the default compilation time that ToneModels::set hands over.
    EXPECT_EQ(result.timings()->modelCompilationSeconds(), 0.5);
}

// Adds an export folder per test, so counting its entries reveals temporary files left behind.
struct ExportTest : ClusteringStageTest {
    testing::TemporaryDirectory folder;

    OfflineDiarizerManager exportingTo(const std::filesystem::path &path) {
        auto config = testing::smallConfig();
        config.setEmbeddingExportPath(path.string());
        return manager(config);
    }
    static nlohmann::json read(const std::filesystem::path &path) {
        std::ifstream stream(path);
        // parse throws on anything after the JSON value, so remains of an older, longer file would
        // fail the test here.
        return nlohmann::json::parse(stream);
    }
};

TEST_F(ExportTest, WritesEveryEmbeddingWithItsClusterReplacingAnOldFile) {
    const auto path = folder / "embeddings.json";
    // The old content is far longer than the new export, so writing over it without truncating
    // would leave a tail of x.
    testing::writeFile(path, std::string(100000, 'x'));
    auto prepared = twoVoicesThreeInTheLastWindow();
    // Widened to double, 0.1F would print as 0.10000000149011612; the substring check below
    // expects 0.1.
    prepared.timedEmbeddings[0].embedding256[2] = 0.1F;
    exportingTo(path).cluster(prepared);

    const auto exported = read(path);
    ASSERT_EQ(exported.size(), 11U);
    const auto &first = exported[0];
    EXPECT_EQ(first.size(), 9U);
    EXPECT_EQ(first["chunkIndex"], 0);
    EXPECT_EQ(first["speakerIndex"], 0);
    EXPECT_EQ(first["startFrame"], 2);
    EXPECT_EQ(first["endFrame"], 7);
    EXPECT_EQ(first["startTime"], 0.0);
    EXPECT_EQ(first["endTime"], 1.0);
    EXPECT_EQ(first["embedding256"].size(), 256U);
    EXPECT_EQ(first["rho128"].size(), 128U);
    // The export holds the raw cluster index, with -2 for unassigned, and not the S labels.
    EXPECT_EQ(first["cluster"], 0);
    EXPECT_EQ(exported[10]["cluster"], -2);
    // A 32-bit value is written in its own shortest form.
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(path)), {}),
                ::testing::HasSubstr("[1.0,0.0,0.1,"));
    EXPECT_TRUE(logs.contains("Exported 11 embeddings to " + path.string()));
    // The one entry is the export itself: nothing temporary remains beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(ExportTest, FailuresEndTheRunAndLeaveTheOldFileWhole) {
    const auto path = folder / "embeddings.json";
    testing::writeFile(path, "[]");
    auto prepared = twoVoicesThreeInTheLastWindow();
    // JSON has no NaN, so this record cannot be written. It sits in the middle of the list, after
    // records that are fine.
    prepared.timedEmbeddings[4].startTime = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(exportingTo(path).cluster(prepared), OfflineDiarizationError);
    EXPECT_EQ(read(path), nlohmann::json::array());

    const auto missingFolder = folder / "missing" / "embeddings.json";
    // A missing folder is a file system error and not a diarization error, and the export must not
    // create the folder.
    EXPECT_THROW(exportingTo(missingFolder).cluster(twoVoicesThreeInTheLastWindow()), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(missingFolder.parent_path()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

} // namespace
} // namespace sonvale
