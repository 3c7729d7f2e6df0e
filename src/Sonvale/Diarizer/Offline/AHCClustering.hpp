#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/log/Signposter.hpp"

#include <cstddef>
#include <vector>

namespace sonvale {

// Agglomerative warm start of the speaker clustering: unit-normalizes the embeddings, builds a centroid-linkage
// dendrogram over them and cuts it at a Euclidean distance threshold. Clusters are numbered from 0 in order of
// first appearance. Failures are logged and answered with one cluster per embedding; nothing is thrown.
class AHCClustering {
public:
    AHCClustering();

    std::vector<int> cluster(const std::vector<std::vector<double>> &embeddingFeatures, double threshold) const;

private:
    double clampedThreshold(double threshold) const;
    static std::vector<int> assignmentsFromDendrogram(const std::vector<double> &linkage, std::size_t count,
                                                      double threshold);
    static std::vector<int> remapClusterIds(const std::vector<int> &labels);

    AppLogger logger_;
    platform::log::Signposter signposter_;
};

} // namespace sonvale
