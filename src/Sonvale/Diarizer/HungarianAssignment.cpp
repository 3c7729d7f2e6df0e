/*
 * Solves the assignment problem exactly, in integers. solve adds one row at a time along a
 * cheapest augmenting path and keeps row and column potentials that hold reduced costs at zero or
 * above. maxScoreAssignment turns a rectangular score table into a padded square of costs, calls
 * solve, and maps padding columns back to -1. Sizes and value ranges are checked up front, because
 * the search itself has no overflow checks.
 */
#include "Sonvale/Diarizer/HungarianAssignment.hpp"

#include "Sonvale/Diarizer/HungarianAssignmentError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace sonvale::HungarianAssignment {
namespace {

// Equal to 2^61 − 1, about a quarter of the largest 64-bit value, which leaves room to add to it
// or subtract from it.
constexpr std::int64_t kInfinity = 0x1FFFFFFFFFFFFFFF;

// Potentials stay within a few multiples of n times the largest cost; keeping costs below this bound
// keeps every reduced cost far from kInfinity and every sum inside 64 bits.
std::int64_t largestSafeCost(std::int64_t n) {
    return kInfinity / (8 * (n + 1));
}

void checkCosts(const std::vector<std::int64_t> &costSquare, std::int64_t n) {
    using Kind = HungarianAssignmentError::Kind;
    if (n < 0)
        throw HungarianAssignmentError(Kind::valueOutOfRange,
                                       "assignment size must not be negative, got " + std::to_string(n));
    auto available = static_cast<std::int64_t>(costSquare.size());
    // Divides rather than computing n * n, which could overflow for a huge n. For n = 3, 8 values
    // give 8 / 3 = 2 and throw, while 9 values give 3 and pass. After this check n * n below
    // cannot exceed the vector's size.
    if (n > 0 && available / n < n)
        throw HungarianAssignmentError(Kind::costMatrixTooSmall, "a " + std::to_string(n) + " x " + std::to_string(n) +
                                                                     " cost matrix cannot be read from " +
                                                                     std::to_string(available) + " values");
    std::int64_t limit = largestSafeCost(n);
    auto cells = costSquare.begin() + n * n;
    // Only the first n² values are examined, since solve reads no others; surplus entries are
    // ignored.
    if (std::any_of(costSquare.begin(), cells, [limit](std::int64_t cost) { return cost > limit || cost < -limit; }))
        throw HungarianAssignmentError(Kind::valueOutOfRange,
                                       "assignment costs must lie within ±" + std::to_string(limit));
}

// Smallest finite score and largest finite score; both absent when no score is finite.
struct FiniteRange {
    bool any = false;
    double lowest = 0;
    double highest = 0;
};

FiniteRange finiteRange(const std::vector<std::vector<double>> &scores) {
    FiniteRange range;
    for (const auto &row : scores)
        for (double score : row) {
            if (!std::isfinite(score))
                continue;
            // The first finite score sets both ends, so the zeros the struct starts with never
            // take part in the comparison.
            range.lowest = range.any ? std::min(range.lowest, score) : score;
            range.highest = range.any ? std::max(range.highest, score) : score;
            range.any = true;
        }
    return range;
}

} // namespace

std::vector<std::int64_t> solve(const std::vector<std::int64_t> &costSquare, std::int64_t n) {
    checkCosts(costSquare, n);
    if (n == 0)
        return {};
    auto size = static_cast<std::size_t>(n);
    auto cost = [&](std::size_t row, std::size_t column) { return costSquare[(row - 1) * size + (column - 1)]; };

    // Rows and columns count from 1; column 0 is the virtual start of every augmenting path.
    std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
    // p[j] is the row matched to column j, with 0 for a free column; way[j] is the column from
    // which j was reached most cheaply. That is why rows have to count from 1.
    std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
    for (std::size_t row = 1; row <= size; ++row) {
        p[0] = row;
        std::size_t j0 = 0;
        std::vector<std::int64_t> minv(size + 1, kInfinity);
        std::vector<bool> used(size + 1, false);
        // Grows a tree of columns until it reaches a free one. One always exists, because before
        // this row is placed fewer than `size` columns are matched.
        do {
            used[j0] = true;
            std::size_t i0 = p[j0];
            std::int64_t delta = kInfinity;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= size; ++j) {
                if (used[j])
                    continue;
                // The cost left after both potentials are taken off. It is zero for matched pairs,
                // so a path may run through existing matches at no extra cost.
                std::int64_t reduced = cost(i0, j) - u[i0] - v[j];
                if (reduced < minv[j]) {
                    minv[j] = reduced;
                    way[j] = j0;
                }
                if (minv[j] < delta) { // strict: the lowest column wins a tie
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Moves the potentials by the smallest remaining distance. Raising the rows and
            // lowering the columns in the tree by the same amount keeps matched pairs at zero, and
            // column j1 now has distance 0, so it can join the tree next.
            for (std::size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks the path back to column 0, passing each row on to the next column. For costs {1,
        // 2; 1, 4}, row 1 first holds column 1. Row 2 then wants it too, so row 1 moves to column
        // 2 and row 2 takes column 1. The total is 3 instead of 5, and the result is {1, 0}.
        do {
            std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }

    // Turns p around, from column to row into row to column, and goes back to counting from 0.
    std::vector<std::int64_t> assignment(size, -1);
    for (std::size_t column = 1; column <= size; ++column)
        if (p[column] != 0)
            assignment[p[column] - 1] = static_cast<std::int64_t>(column - 1);
    return assignment;
}

std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>> &scores) {
    if (scores.empty())
        return {};
    std::size_t rows = scores.size();
    std::size_t columns = scores.front().size();
    if (columns == 0)
        return std::vector<std::int64_t>(rows, -1);
    for (std::size_t r = 0; r < rows; ++r)
        if (scores[r].size() != columns)
            throw HungarianAssignmentError(HungarianAssignmentError::Kind::raggedScores,
                                           "score row " + std::to_string(r) + " has " +
                                               std::to_string(scores[r].size()) + " columns, the first row has " +
                                               std::to_string(columns));

    FiniteRange range = finiteRange(scores);
    double highest = range.any ? range.highest : 0;
    // With no finite score at all, highest is 0 and fill is -1, so each real cell costs the same
    // 1000000.
    double fill = range.any ? range.lowest - 1 : -1;
    std::size_t size = std::max(rows, columns);
    auto limit = static_cast<double>(largestSafeCost(static_cast<std::int64_t>(size)));
    // The negated form also throws when the spread overflowed to infinity or is not a number. It
    // has to come before llround, whose result is unspecified for values that do not fit.
    if (!((highest - fill) * 1'000'000 <= limit))
        throw HungarianAssignmentError(HungarianAssignmentError::Kind::valueOutOfRange,
                                       "scores spread too widely to be resolved to 1e-6");

    // Padding cells cost 0, so a row matched to a padding column simply has no real partner.
    std::vector<std::int64_t> cost(size * size, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            double score = std::isfinite(scores[r][c]) ? scores[r][c] : fill;
            // Turns the maximum into a minimum: with 0.9 as highest and 0.2 as lowest, the costs
            // are 0 and 700000, and a NaN, filled in as -0.8, costs 1700000. Each full matching
            // uses the same number of real cells, so subtracting from highest does not change
            // which one is best.
            cost[r * size + c] = std::llround((highest - score) * 1'000'000);
        }
    std::vector<std::int64_t> solved = solve(cost, static_cast<std::int64_t>(size));

    std::vector<std::int64_t> assignment(rows);
    // Rows beyond `rows` are padding and are not read. With 3 rows and 2 columns, the row that
    // solve puts in column 2 gets -1.
    for (std::size_t r = 0; r < rows; ++r)
        assignment[r] = solved[r] < static_cast<std::int64_t>(columns) ? solved[r] : -1;
    return assignment;
}

} // namespace sonvale::HungarianAssignment
