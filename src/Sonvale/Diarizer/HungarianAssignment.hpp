#pragma once

#include <cstdint>
#include <vector>

namespace sonvale::HungarianAssignment {

// Minimum-cost one-to-one assignment of an n × n cost matrix given row-major. Entry r of the result is
// the column of row r. Among equal optima the lowest columns win in row order (all-equal costs give the
// identity). Throws HungarianAssignmentError when costSquare holds fewer than n² values or a cost is so
// large that the potentials could overflow.
std::vector<std::int64_t> solve(const std::vector<std::int64_t> &costSquare, std::int64_t n);

// Maximum-score assignment of a rectangular score matrix (a list of equally long rows): one column per
// row, or -1 for a row left without a real column. Scores are resolved to 1e-6; a non-finite score
// counts as 1 below the smallest finite one. Throws HungarianAssignmentError for ragged rows or scores
// whose spread is too wide to scale into integer costs.
std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>> &scores);

} // namespace sonvale::HungarianAssignment
