#pragma once

#include <cstdint>
#include <vector>

namespace sonvale::ConstrainedClusterAssignment {

// One cluster per score row such that no two rows of the same window share a cluster and each window's
// total score is the largest possible. Rows left over in a window with more rows than clusters get -2.
// Throws OfflineDiarizationError::processingFailed when the two lists differ in length.
std::vector<int> assign(const std::vector<std::vector<double>> &scores, const std::vector<std::int64_t> &chunkIndices);

} // namespace sonvale::ConstrainedClusterAssignment
