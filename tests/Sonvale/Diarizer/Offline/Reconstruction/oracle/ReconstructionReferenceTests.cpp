/*
 * Compares the C++ reconstruction with a Python reference on random inputs. A seeded Draw fills
 * each Case with segmentation, labels, centroids, settings and scripted span embeddings;
 * requestOf() turns it into JSON, and all cases go to the reference in one request. reconstruct()
 * then runs each case in C++, and its Outcome is checked twice: against rules that hold for any
 * input, and against the reference answer with the same index. Draws must keep their order, since
 * an added or moved draw changes all that follow it.
 */
#include "Sonvale/Diarizer/Offline/OfflineReconstruction.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"

#include "support/LogCapture.hpp"
#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<double>>;

// Draws straight from the engine so that a seed gives the same cases with every standard library.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    // Gives 0 to n - 1 and needs n above 0. The callers keep to that by passing constants, a chunk
    // count of at least 1, or the cluster count plus 1.
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(n)); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them to the range from
    // 0 up to but not including 1.
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    template <typename T> T pick(std::initializer_list<T> values) {
        // A value listed twice is twice as likely: {0.0, 0.0, 0.2} gives 0.0 in about two of three
        // draws.
        return *(values.begin() + below(static_cast<std::int64_t>(values.size())));
    }

private:
    // The C++ standard fixes the output of this engine but not that of the library's
    // distributions, so the methods above do their own arithmetic.
    std::mt19937_64 engine_;
};

struct Case {
    SegmentationOutput segmentation;
    std::vector<std::vector<int>> hardClusters;
    Rows centroids;
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    // The embedder's answers in the order of its calls; nullopt stands for a failed embedding.
    std::vector<std::optional<std::vector<float>>> spanEmbeddings;
};

// One local speaker's activity: on/off stretches, binary or graded weights.
std::vector<float> speakerTrack(Draw &draw, std::int64_t frames, bool graded) {
    std::vector<float> track(static_cast<std::size_t>(frames), 0.0F);
    bool on = draw.chance(0.4);
    float level = 1.0F;
    for (auto &weight : track) {
        // A switch with chance 0.12 per frame gives stretches of about 8 frames. A graded level is
        // drawn again at each switch and can be 0, so a stretch that is on may still be silent.
        // The level before the first switch is 1.
        if (draw.chance(0.12)) {
            on = !on;
            level = graded ? static_cast<float>(draw.below(11)) / 10.0F : 1.0F;
        }
        weight = on ? level : 0.0F;
    }
    return track;
}

Case randomCase(Draw &draw) {
    Case c;
    const std::int64_t speakers = 3;
    const std::int64_t frames = 5 + draw.below(56);
    const double frameDuration = draw.pick({0.0625, 0.1, 0.05, 0.017});
    // The factors 0.2 and 0.5 make windows overlap, 1.0 makes them touch and 1.3 leaves gaps. With
    // 20 frames of 0.1 s the window lasts 2 s, and a step of 2.6 s leaves 0.6 s uncovered.
    const double step = static_cast<double>(frames) * frameDuration * draw.pick({0.2, 0.5, 1.0, 1.3});
    const std::int64_t chunks = 1 + draw.below(8);
    const bool graded = draw.chance(0.4);
    // Zero clusters is a wanted case: it leaves the centroids empty.
    const auto clusterCount = draw.below(5);
    auto &seg = c.segmentation;
    seg = {{}, {}, chunks, frames, speakers, {}, frameDuration};
    for (std::int64_t k = 0; k < chunks; ++k) {
        seg.chunkOffsets.push_back(static_cast<double>(k) * step);
        std::vector<std::vector<float>> tracks;
        for (std::int64_t s = 0; s < speakers; ++s)
            tracks.push_back(speakerTrack(draw, frames, graded));
        // The tracks hold one row per speaker, but the segmentation wants one row per frame, so
        // they are transposed here.
        std::vector<std::vector<float>> window(static_cast<std::size_t>(frames));
        for (std::size_t h = 0; h < window.size(); ++h)
            for (const auto &track : tracks)
                window[h].push_back(track[h]);
        // Removes the weights but leaves numFrames as it was, so the two disagree for this window.
        if (draw.chance(0.05))
            window.clear();
        seg.speakerWeights.push_back(FrameMatrix::fromRows(window));
        std::vector<int> labels;
        // The upper bound is one past the last cluster, so with two clusters a label can be 2,
        // which has no centroid.
        for (std::int64_t s = 0; s < speakers; ++s)
            labels.push_back(draw.chance(0.25) ? -2 : static_cast<int>(draw.below(clusterCount + 1)));
        c.hardClusters.push_back(std::move(labels));
    }
    // Keeps between 0 and chunks - 1 offsets, so at least the last window has to derive its start
    // from the window duration.
    if (draw.chance(0.1))
        seg.chunkOffsets.resize(static_cast<std::size_t>(draw.below(chunks)));
    // In the same way, at least the last window loses its cluster labels and has no votes.
    if (draw.chance(0.1))
        c.hardClusters.resize(static_cast<std::size_t>(draw.below(chunks)));
    const std::int64_t dimension = 4;
    for (std::int64_t i = 0; i < clusterCount; ++i) {
        c.centroids.emplace_back();
        for (std::int64_t d = 0; d < dimension; ++d)
            c.centroids.back().push_back(draw.unit() * 2.0 - 1.0);
    }
    auto &config = c.config;
    // Set to the real length of a window, so windows with a derived start touch each other
    // whatever step was drawn.
    config.segmentation.windowDurationSeconds = static_cast<double>(frames) * frameDuration;
    config.postProcessing.minGapDurationSeconds = draw.pick({0.0, 0.1, 0.3});
    config.segmentation.minDurationOff = draw.pick({0.0, 0.0, 0.2});
    config.embedding.minSegmentDurationSeconds = draw.pick({0.0, 0.3, 1.0});
    config.segmentation.minDurationOn = draw.pick({0.0, 0.0, 0.5});
    config.postProcessing.exclusiveSegments = draw.chance(0.6);
    config.zeroVoteReembed.enabled = draw.chance(0.5);
    config.zeroVoteReembed.minDurationSeconds = draw.pick({0.0, 0.2, 0.4});
    // Kinds 0 to 2 are the failures, one in ten each; the other seven give a random vector that
    // can be compared with the centroids.
    for (int i = 0; i < 12; ++i) {
        const auto kind = draw.below(10);
        if (kind == 0) {
            c.spanEmbeddings.emplace_back(std::nullopt);
        } else if (kind == 1) {
            // One component more than the centroids have, so no cosine can be formed.
            c.spanEmbeddings.emplace_back(std::vector<float>(static_cast<std::size_t>(dimension + 1), 0.5F));
        } else if (kind == 2) {
            // A vector of zero length has no direction to compare.
            c.spanEmbeddings.emplace_back(std::vector<float>(static_cast<std::size_t>(dimension), 0.0F));
        } else {
            std::vector<float> embedding;
            for (std::int64_t d = 0; d < dimension; ++d)
                embedding.push_back(static_cast<float>(draw.unit() * 2.0 - 1.0));
            c.spanEmbeddings.emplace_back(std::move(embedding));
        }
    }
    return c;
}

json nestedRows(const std::vector<FrameMatrix> &windows) {
    json nested = json::array();
    for (const auto &window : windows) {
        json rows = json::array();
        for (std::size_t frame = 0; frame < window.frames(); ++frame)
            rows.push_back(window.rowVector(frame));
        nested.push_back(std::move(rows));
    }
    return nested;
}

json requestOf(const Case &c) {
    json embeddings = json::array();
    // A failed embedding travels as JSON null and keeps its place, because both sides use the
    // answers by position.
    for (const auto &embedding : c.spanEmbeddings)
        embeddings.push_back(embedding ? json(*embedding) : json(nullptr));
    const auto &seg = c.segmentation;
    const auto &config = c.config;
    // The key names are the contract with the Python script and have to change on both sides
    // together. nlohmann reads a braced list of pairs that start with a string as an object, not
    // as an array.
    return {{"segmentation",
             {{"speakerWeights", nestedRows(seg.speakerWeights)},
              {"numChunks", seg.numChunks},
              {"numFrames", seg.numFrames},
              {"numSpeakers", seg.numSpeakers},
              {"chunkOffsets", seg.chunkOffsets},
              {"frameDuration", seg.frameDuration}}},
            {"hardClusters", c.hardClusters},
            {"centroids", c.centroids},
            {"spanEmbeddings", embeddings},
            {"config",
             {{"windowDuration", config.segmentation.windowDurationSeconds},
              {"minGap", config.postProcessing.minGapDurationSeconds},
              {"minDurationOff", config.segmentation.minDurationOff},
              {"minSegment", config.embedding.minSegmentDurationSeconds},
              {"minDurationOn", config.segmentation.minDurationOn},
              {"exclusive", config.postProcessing.exclusiveSegments},
              {"zeroVoteEnabled", config.zeroVoteReembed.enabled},
              {"zeroVoteMinDuration", config.zeroVoteReembed.minDurationSeconds}}}};
}

json askReference(const json &request) {
    // The macro must be a string literal, because it is joined to the path at compile time. The
    // script is then found from any working directory.
    const char *script =
        SONVALE_SOURCE_DIR "/tests/Sonvale/Diarizer/Offline/Reconstruction/oracle/reconstruction_reference.py";
    return testing::askPythonReference(script, request);
}

struct Outcome {
    std::vector<TimedSpeakerSegment> segments;
    DiarizationResult::SpeakerDatabase database;
    std::vector<std::pair<double, double>> spanCalls;
};

Outcome reconstruct(const Case &c) {
    Outcome outcome;
    std::size_t next = 0;
    // Notes the span before answering, so failed calls are recorded too, and answers nullopt once
    // the list is used up. It refers to locals of this function and must not be kept beyond the
    // call.
    SpanEmbedder embedder = [&](double start, double end) -> std::optional<std::vector<float>> {
        outcome.spanCalls.emplace_back(start, end);
        return next < c.spanEmbeddings.size() ? c.spanEmbeddings[next++] : std::nullopt;
    };
    OfflineReconstruction reconstruction(c.config);
    outcome.segments = reconstruction.buildSegments(c.segmentation, c.hardClusters, c.centroids, embedder);
    outcome.database = OfflineReconstruction::buildSpeakerDatabase(outcome.segments);
    return outcome;
}

void expectMatchesReference(const Outcome &outcome, const json &reference) {
    const auto &segments = reference.at("segments");
    // Ends this function when the sizes differ, since the loop indexes both lists by the same
    // position.
    ASSERT_EQ(outcome.segments.size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto &got = outcome.segments[i];
        const auto &want = segments[i];
        EXPECT_EQ(got.speakerId(), want.at("speakerId").get<std::string>()) << i;
        // Times must be equal as floats, with no tolerance, while the quality may differ by 1e-6.
        EXPECT_EQ(got.startTimeSeconds(), want.at("start").get<float>()) << i;
        EXPECT_EQ(got.endTimeSeconds(), want.at("end").get<float>()) << i;
        EXPECT_NEAR(got.qualityScore(), want.at("quality").get<double>(), 1e-6) << i;
        EXPECT_EQ(got.embedding(), want.at("embedding").get<std::vector<float>>()) << i;
    }
    ASSERT_EQ(outcome.database.size(), reference.at("database").size());
    for (const auto &[label, mean] : outcome.database) {
        // The sizes already match, so finding each label here means both databases hold the same
        // labels. A missing label throws and fails the test.
        const auto want = reference.at("database").at(label).get<std::vector<float>>();
        ASSERT_EQ(mean.size(), want.size()) << label;
        for (std::size_t d = 0; d < mean.size(); ++d)
            EXPECT_FLOAT_EQ(mean[d], want[d]) << label;
    }
    using Spans = std::vector<std::pair<double, double>>;
    // Compares the order of the calls as well as the spans. A different order would hand the
    // scripted embeddings to different spans.
    EXPECT_EQ(outcome.spanCalls, reference.at("spanCalls").get<Spans>());
}

// What holds for any input, independent of the reference.
void expectWellFormed(const Case &c, const Outcome &outcome) {
    const auto &config = c.config;
    const auto minSegment = static_cast<float>(config.embedding.minSegmentDurationSeconds);
    // Cutting can shorten a turn after it was accepted, so with exclusive segments only the
    // minimum segment length is required of the result, not minDurationOn.
    const float minimum = config.postProcessing.exclusiveSegments
                              ? minSegment
                              : std::max(minSegment, static_cast<float>(config.segmentation.minDurationOn));
    // Without centroids there is still one slot, which carries the label S1.
    const std::size_t slots = std::max<std::size_t>(1, c.centroids.size());
    const auto &segments = outcome.segments;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto &segment = segments[i];
        EXPECT_GE(segment.durationSeconds(), minimum);
        // The line above does not rule out an empty turn when the drawn minimum is 0.
        EXPECT_GT(segment.endTimeSeconds(), segment.startTimeSeconds());
        EXPECT_GE(segment.qualityScore(), 0.0F);
        EXPECT_LE(segment.qualityScore(), 1.0F);
        ASSERT_EQ(segment.speakerId().front(), 'S');
        // Undoes the plus one of the label. For S0 the subtraction would wrap to a huge unsigned
        // number, which the next check rejects.
        const auto cluster = std::stoul(segment.speakerId().substr(1)) - 1;
        ASSERT_LT(cluster, slots);
        if (c.centroids.empty())
            EXPECT_TRUE(segment.embedding().empty());
        else
            EXPECT_EQ(segment.embedding(),
                      std::vector<float>(c.centroids[cluster].begin(), c.centroids[cluster].end()));
        if (i == 0)
            continue;
        // Turns must come in order of their start, and equal starts are allowed.
        EXPECT_LE(segments[i - 1].startTimeSeconds(), segment.startTimeSeconds());
        if (config.postProcessing.exclusiveSegments) {
            // Turns may touch but not overlap. Comparing neighbours is enough, because each turn
            // also ends after it starts.
            EXPECT_LE(segments[i - 1].endTimeSeconds(), segment.startTimeSeconds());
        }
    }
}

TEST(ReconstructionReference, AgreesWithTheNumpyReferenceOnRandomSegmentations) {
    constexpr int caseCount = 200;
    // The fixed seed makes each run test the same 200 cases, so a case number in a failure message
    // can be found again.
    Draw draw(20261214);
    std::vector<Case> cases;
    json request = json::array();
    for (int i = 0; i < caseCount; ++i) {
        cases.push_back(randomCase(draw));
        request.push_back(requestOf(cases.back()));
    }
    // One request for the whole batch avoids asking the reference 200 times, so all cases are kept
    // in memory and matched to their answers by index.
    const json answers = askReference(request);
    // Must exist before the first reconstruction, because the checks at the end look for messages
    // from any of the cases.
    testing::LogCapture log;
    ASSERT_EQ(answers.size(), cases.size());
    std::size_t turns = 0, reembedded = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Outcome outcome = reconstruct(cases[i]);
        expectWellFormed(cases[i], outcome);
        expectMatchesReference(outcome, answers[i]);
        turns += outcome.segments.size();
        reembedded += outcome.spanCalls.size();
    }
    // The cases must exercise what they are meant to compare.
    EXPECT_GT(turns, 2U * caseCount);
    EXPECT_GT(reembedded, 20U);
    // Re-embedding must both succeed and fail at least once across the cases, or one of its two
    // paths would go uncompared.
    EXPECT_TRUE(log.containsFragment("]: assigned S"));
    EXPECT_TRUE(log.containsFragment("]: embedding failed; keeping tie-break assignment"));
}

} // namespace
} // namespace sonvale
