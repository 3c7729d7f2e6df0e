/*
 * Stores a clustering result and derives two speaker counts from it, one from the priors and one
 * from the responsibilities. They can differ, because a slot may keep a prior above the epsilon
 * without being the largest entry of a row.
 */
#include "Sonvale/Diarizer/Offline/VBxOutput.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace sonvale {

VBxOutput::VBxOutput(std::vector<std::vector<double>> gamma, std::vector<double> pi,
                     std::vector<std::vector<int>> hardClusters, std::vector<std::vector<double>> centroids,
                     int numClusters, std::vector<double> elbos, bool wasAdjusted,
                     std::optional<int> originalClusterCount)
    : gamma_(std::move(gamma)), pi_(std::move(pi)), hardClusters_(std::move(hardClusters)),
      centroids_(std::move(centroids)), numClusters_(numClusters), elbos_(std::move(elbos)), wasAdjusted_(wasAdjusted),
      originalClusterCount_(originalClusterCount) {}

int VBxOutput::activeClusterCount() const {
    if (pi_.empty())
        return numClusters_;
    // A NaN prior is not above the epsilon, so it counts as inactive.
    return static_cast<int>(std::count_if(pi_.begin(), pi_.end(), [](double p) { return p > activeClusterEpsilon; }));
}

int VBxOutput::assignedClusterCount() const {
    std::set<int> assigned;
    // Rows of 0.6, 0.4 and 0.5, 0.5 both pick slot 0, so together they count as one cluster.
    for (const auto &row : gamma_)
        if (!row.empty())
            assigned.insert(firstMaximumIndex(row.data(), row.size()));
    return assigned.empty() ? activeClusterCount() : static_cast<int>(assigned.size());
}

int firstMaximumIndex(const double *row, std::size_t count) {
    std::size_t best = 0;
    // The strict comparison keeps the earlier entry on a tie and passes over a NaN after the first
    // entry.
    for (std::size_t i = 1; i < count; ++i)
        if (row[i] > row[best])
            best = i;
    return static_cast<int>(best);
}

} // namespace sonvale
