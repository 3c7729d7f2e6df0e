#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace sonvale {

// The result of VBx clustering: soft responsibilities per training embedding and speaker slot, speaker priors,
// the hard labels, and, once the speaker-count constraints have re-clustered, the k-means centroids.
class VBxOutput {
public:
    // A speaker slot whose prior does not exceed this has dropped out.
    static constexpr double activeClusterEpsilon = 1e-7;

    VBxOutput() = default;
    VBxOutput(std::vector<std::vector<double>> gamma, std::vector<double> pi,
              std::vector<std::vector<int>> hardClusters, std::vector<std::vector<double>> centroids, int numClusters,
              std::vector<double> elbos, bool wasAdjusted = false,
              std::optional<int> originalClusterCount = std::nullopt);

    const std::vector<std::vector<double>> &gamma() const noexcept { return gamma_; }
    const std::vector<double> &pi() const noexcept { return pi_; }
    // One list: the hard label of each training embedding.
    const std::vector<std::vector<int>> &hardClusters() const noexcept { return hardClusters_; }
    const std::vector<std::vector<double>> &centroids() const noexcept { return centroids_; }
    int numClusters() const noexcept { return numClusters_; }
    const std::vector<double> &elbos() const noexcept { return elbos_; }
    bool wasAdjusted() const noexcept { return wasAdjusted_; }
    void setWasAdjusted(bool value) noexcept { wasAdjusted_ = value; }
    std::optional<int> originalClusterCount() const noexcept { return originalClusterCount_; }
    void setOriginalClusterCount(std::optional<int> value) noexcept { originalClusterCount_ = value; }

    // Slots whose prior exceeds activeClusterEpsilon; numClusters when there are no priors.
    int activeClusterCount() const;
    // Distinct argmax slots over the non-empty gamma rows (the first maximum wins); activeClusterCount when
    // there are none.
    int assignedClusterCount() const;

private:
    std::vector<std::vector<double>> gamma_;
    std::vector<double> pi_;
    std::vector<std::vector<int>> hardClusters_;
    std::vector<std::vector<double>> centroids_;
    int numClusters_ = 0;
    std::vector<double> elbos_;
    bool wasAdjusted_ = false;
    std::optional<int> originalClusterCount_;
};

// Index of the first largest entry; 0 for an empty row.
int firstMaximumIndex(const double *row, std::size_t count);

} // namespace sonvale
