#include "Sonvale/Diarizer/DiarizationDER.hpp"
#include "ReferenceChecks.hpp"
#include "Sonvale/Diarizer/DiarizationDERError.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

using sonvale::DERResult;
using sonvale::DERSpeakerSegment;
using sonvale::DiarizationDERError;
namespace DiarizationDER = sonvale::DiarizationDER;
using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Expected {
    double der, confusion, falseAlarm, miss, totalRefSpeech;
    Mapping mapping;
};

void expectResult(const DERResult &result, const Expected &want) {
    EXPECT_NEAR(result.der, want.der, 1e-12);
    EXPECT_NEAR(result.confusion, want.confusion, 1e-9);
    EXPECT_NEAR(result.falseAlarm, want.falseAlarm, 1e-9);
    EXPECT_NEAR(result.miss, want.miss, 1e-9);
    EXPECT_NEAR(result.totalRefSpeech, want.totalRefSpeech, 1e-9);
    EXPECT_EQ(result.mapping, want.mapping);
}

TEST(DiarizationDER, ScoresMissFalseAlarmConfusionAndMapping) {
    struct Case {
        const char *name;
        Segments ref, hyp;
        double frameStep, collar;
        Expected want;
    };
    const Case cases[] = {
        {"nothing to score", {}, {}, 0.01, 0, {0, 0, 0, 0, 0, {}}},
        {"empty hypothesis", {{"A", 0, 1}, {"B", 2, 3}}, {}, 0.01, 0, {1, 0, 0, 2, 2, {}}},
        {"empty reference", {}, {{"x", 0, 1}}, 0.01, 0, {0, 0, 1, 0, 0, {}}},
        {"same turns, other labels",
         {{"A", 0, 2}, {"B", 2, 5}, {"A", 5, 6}},
         {{"x", 0, 2}, {"y", 2, 5}, {"x", 5, 6}},
         0.01,
         0,
         {0, 0, 0, 0, 6, {{"x", "A"}, {"y", "B"}}}},
        // frames 100..199 of the reference against 150..249 of the hypothesis.
        {"shifted turn", {{"A", 1.0, 2.0}}, {{"x", 1.5, 2.5}}, 0.01, 0, {1.0, 0, 0.5, 0.5, 1.0, {{"x", "A"}}}},
        // [0.25, 0.75) covers frame 0 only at 0.5 s frames: halfway times fall to the lower frame.
        {"halfway times", {{"A", 0.25, 0.75}}, {{"x", 0.75, 1.25}}, 0.5, 0, {2, 0, 0.5, 0.5, 0.5, {}}},
        // "y" shares 2 s with A and is mapped; "x" shares 1.5 s and is left over: its lone second of
        // reference speech is confusion, and the frame where both talk is one false-alarm frame.
        {"two hypotheses for one speaker",
         {{"A", 0, 4}},
         {{"x", 0, 1}, {"y", 1, 3}, {"x", 2, 2.5}},
         0.5,
         0,
         {2.5 / 4, 1, 0.5, 1, 4, {{"y", "A"}}}},
        // Labels of empty segments are numbered but mark nothing and map to nothing.
        {"empty segments",
         {{"A", 1, 1}, {"B", 0, 1}},
         {{"x", 3, 2}, {"y", 0, 1}},
         0.1,
         0,
         {0, 0, 0, 0, 1, {{"y", "B"}}}},
        // Times before 0 are clamped to the first frame.
        {"negative start", {{"A", -3, 1}}, {{"x", -1, 1}}, 0.25, 0, {0, 0, 0, 0, 1, {{"x", "A"}}}},
        // More reference than hypothesis speakers; overlapped reference speech counts once per speaker.
        {"overlapped reference",
         {{"A", 0, 2}, {"B", 1.5, 3}},
         {{"x", 0, 3}},
         0.5,
         0,
         {1.5 / 3.5, 1.0, 0, 0.5, 3.5, {{"x", "A"}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectResult(DiarizationDER::compute(c.ref, c.hyp, c.frameStep, c.collar), c.want);
    }
}

TEST(DiarizationDER, CollarUnscoresAZoneAroundReferenceBoundariesOnly) {
    // At 0.25 s frames a 1 s collar around the boundary at 3.0 s unscores frames 10 to 13, and the one
    // at 1.0 s frames 2 to 5, so a hypothesis that errs only there scores perfectly.
    Segments ref{{"A", 1.0, 3.0}};
    expectResult(DiarizationDER::compute(ref, {{"x", 0.5, 3.5}}, 0.25, 1.0), {0, 0, 0, 0, 1.0, {{"x", "A"}}});
    // Without the collar the same hypothesis pays for every extra frame.
    expectResult(DiarizationDER::compute(ref, {{"x", 0.5, 3.5}}, 0.25, 0), {0.5, 0, 1.0, 0, 2.0, {{"x", "A"}}});
    // Boundaries of the hypothesis alone get no collar: the gap at 2.0-2.25 s and the turn of the
    // unmapped "y" from 2.25 s are scored.
    expectResult(DiarizationDER::compute(ref, {{"x", 1.0, 2.0}, {"y", 2.25, 3.0}}, 0.25, 1.0),
                 {0.5, 0.25, 0, 0.25, 1.0, {{"x", "A"}}});
}

TEST(DiarizationDER, RefusesInputWithoutABoundedFrameGrid) {
    using Kind = DiarizationDERError::Kind;
    struct Case {
        const char *name;
        Segments ref;
        double frameStep, collar;
        Kind kind;
    };
    const Case cases[] = {
        {"zero step", {{"A", 0, 1}}, 0, 0, Kind::invalidFrameStep},
        {"negative step", {{"A", 0, 1}}, -0.01, 0, Kind::invalidFrameStep},
        {"NaN step", {{"A", 0, 1}}, nan, 0, Kind::invalidFrameStep},
        {"infinite step", {{"A", 0, 1}}, inf, 0, Kind::invalidFrameStep},
        {"negative collar", {{"A", 0, 1}}, 0.01, -0.5, Kind::invalidCollar},
        {"NaN collar", {{"A", 0, 1}}, 0.01, nan, Kind::invalidCollar},
        {"infinite end", {{"A", 0, inf}}, 0.01, 0, Kind::invalidSegmentTime},
        {"NaN start", {{"A", nan, 1}}, 0.01, 0, Kind::invalidSegmentTime},
        {"huge end", {{"A", 0, 1e12}}, 0.01, 0, Kind::frameGridTooLarge},
        {"tiny step", {{"A", 0, 1}}, 1e-300, 0, Kind::frameGridTooLarge},
    };
    for (const auto &c : cases) {
        try {
            DiarizationDER::compute(c.ref, {{"x", 0, 1}}, c.frameStep, c.collar);
            ADD_FAILURE() << c.name << " was scored";
        } catch (const DiarizationDERError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
        }
    }
}

TEST(DiarizationDER, SegmentsCompareAndHashByValue) {
    std::unordered_set<DERSpeakerSegment> set{{"A", 0.0, 1.0}, {"A", -0.0, 1.0}, {"B", 0.0, 1.0}};
    EXPECT_EQ(set.size(), 2U);
    EXPECT_EQ((DERSpeakerSegment{"A", 0.0, 1.0}), (DERSpeakerSegment{"A", -0.0, 1.0}));
    EXPECT_NE((DERSpeakerSegment{"A", 0.0, 1.0}), (DERSpeakerSegment{"A", 0.0, 1.5}));
}

TEST(DiarizationDER, AgreesWithRecordedNumpyFrameGrids) {
    sonvale::testing::expectErrorRatesMatch(sonvale::testing::referenceFile("der-reference.json").at("cases"));
}

} // namespace
