/*
 * Runs tables of small matrices through solve, which takes a flat list of integer costs and a size
 * n, and through maxScoreAssignment, which takes rows of floating-point scores. Both answer with
 * one column index per row, so the expected lists read as row to column. The refusal tests check
 * the kind carried by the thrown error, and the last test compares against results stored in a
 * reference file.
 */
#include "Sonvale/Diarizer/HungarianAssignment.hpp"
#include "ReferenceChecks.hpp"
#include "Sonvale/Diarizer/HungarianAssignmentError.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace HungarianAssignment = sonvale::HungarianAssignment;
using sonvale::HungarianAssignmentError;
using Assignment = std::vector<std::int64_t>;

namespace {
namespace hungarian_assignment_test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(HungarianAssignment, SolveFindsTheMinimumCostPermutation) {
    struct Case {
        std::vector<std::int64_t> cost;
        std::int64_t n;
        Assignment want;
    };
    // In the 4 × 4 case the answer {1, 0, 2, 3} picks 2 + 6 + 1 + 4 = 13. In the last case only 3,
    // 1, 2, 4 are read, and 1 + 2 = 3 beats 3 + 4 = 7.
    const Case cases[] = {
        {{}, 0, {}},
        {{7}, 1, {0}},
        {{4, 1, 1, 4}, 2, {1, 0}},
        {std::vector<std::int64_t>(16, 5), 4, {0, 1, 2, 3}}, // ties: the identity
        {{9, 2, 7, 8, 6, 4, 3, 7, 5, 8, 1, 8, 7, 6, 9, 4}, 4, {1, 0, 2, 3}},
        {{-5, 0, 0, -5}, 2, {0, 1}},
        {{3, 1, 2, 4, 5, 6}, 2, {1, 0}}, // a longer list: only the first n² values count
    };
    for (const auto &c : cases)
        EXPECT_EQ(HungarianAssignment::solve(c.cost, c.n), c.want) << c.n;
}

TEST(HungarianAssignment, SolveRefusesMatricesItCannotReadOrSumExactly) {
    using Kind = HungarianAssignmentError::Kind;
    struct Case {
        std::vector<std::int64_t> cost;
        std::int64_t n;
        Kind kind;
    };
    // 3,000,000,000 squared is 9e18, which still fits a signed 64-bit integer, so the empty list
    // is reported as too small and not as out of range. The largest and smallest 64-bit values are
    // refused because sums with them could overflow.
    const Case cases[] = {
        {{1, 2, 3}, 2, Kind::costMatrixTooSmall},
        {{}, 3'000'000'000, Kind::costMatrixTooSmall},
        {{}, -1, Kind::valueOutOfRange},
        {{0, std::numeric_limits<std::int64_t>::max(), 0, 0}, 2, Kind::valueOutOfRange},
        {{0, 0, std::numeric_limits<std::int64_t>::min(), 0}, 2, Kind::valueOutOfRange},
    };
    for (const auto &c : cases) {
        try {
            HungarianAssignment::solve(c.cost, c.n);
            // Reached only when solve returns, so a missing exception fails the test instead of
            // passing unnoticed.
            ADD_FAILURE() << "accepted n = " << c.n;
        } catch (const HungarianAssignmentError &error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
}

TEST(HungarianAssignment, MaxScoreAssignmentMatchesRowsToColumns) {
    struct Case {
        std::vector<std::vector<double>> scores;
        Assignment want;
    };
    // In the three-row case 0.9 + 0.8 = 1.7 is the best total, so the third row gets -1. In the
    // infinity case the smallest finite score is 0.0, so both infinities count as -1 and the
    // swapped pair wins with 0.2 against -2.
    const Case cases[] = {
        {{}, {}},
        {{{}, {}}, {-1, -1}},
        {{{0.9, 0.1, 0.0}, {0.8, 0.7, 0.0}}, {0, 1}},
        // More rows than columns: the row that adds least to the total is left out.
        {{{0.9, 0.2}, {0.1, 0.8}, {0.5, 0.6}}, {0, 1, -1}},
        // NaN and infinities count as the smallest finite score minus 1 (-1.9 here).
        {{{nan, -0.5}, {-0.5, -0.9}}, {1, 0}},
        {{{inf, 0.0}, {0.2, -inf}}, {1, 0}},
        // With no finite score every cell ties and the identity wins.
        {{{nan, nan}, {nan, nan}}, {0, 1}},
        // Differences below 1e-6 vanish in the scaling, leaving a tie for the scan order to decide.
        {{{0.5, 0.5000000001}, {0.5, 0.5}}, {0, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.want);
}

TEST(HungarianAssignment, MaxScoreAssignmentRefusesRaggedRowsAndHugeSpreads) {
    using Kind = HungarianAssignmentError::Kind;
    struct Case {
        std::vector<std::vector<double>> scores;
        Kind kind;
    };
    // With steps of 1e-6, a spread of 1e15 needs about 1e21 steps, more than a 64-bit integer
    // holds.
    const Case cases[] = {
        {{{0.1, 0.2}, {0.3}}, Kind::raggedScores},
        {{{0.1, 0.2}, {0.3, 0.4, 0.5}}, Kind::raggedScores},
        {{{1e300, -1e300}}, Kind::valueOutOfRange},
        {{{1e15, 0.0}}, Kind::valueOutOfRange},
    };
    for (const auto &c : cases) {
        try {
            HungarianAssignment::maxScoreAssignment(c.scores);
            ADD_FAILURE() << "accepted " << c.scores.size() << " rows";
        } catch (const HungarianAssignmentError &error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
}

TEST(HungarianAssignment, AgreesWithRecordedScipyResults) {
    nlohmann::json reference = sonvale::testing::referenceFile("assignment-reference.json");
    sonvale::testing::expectMinimumTotalsMatch(reference.at("integerCases"));
    sonvale::testing::expectMaximumScoreAssignmentsMatch(reference.at("scoreCases"));
}

} // namespace hungarian_assignment_test
} // namespace
