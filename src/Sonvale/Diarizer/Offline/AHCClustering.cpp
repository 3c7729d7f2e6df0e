/*
 * Groups embeddings by direction: cluster() scales them to unit length, has fastcluster build the
 * merge tree, cuts the tree at the clamped threshold and renumbers the resulting labels. The cut
 * hands out labels in the order it walks the tree, which is why the renumbering comes last. Input
 * of uneven width and a failed linkage both leave through the same fallback, so the result still
 * has one label per embedding.
 */
#include "Sonvale/Diarizer/Offline/AHCClustering.hpp"

#include "FastClusterWrapper/FastClusterWrapper.h"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>

namespace sonvale {
namespace {

std::vector<int> oneClusterPerEmbedding(std::size_t count) {
    std::vector<int> labels(count);
    std::iota(labels.begin(), labels.end(), 0);
    return labels;
}

// Rows of unit length, row-major. A row with no length stays all zeros. A row whose squared norm is NaN is
// scaled by NaN rather than zeroed, so that the linkage refuses it instead of clustering it as silence.
std::vector<double> normalizedRows(const std::vector<std::vector<double>> &embeddings, std::size_t dimension) {
    std::vector<double> rows(embeddings.size() * dimension, 0.0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const std::vector<double> &embedding = embeddings[i];
        const double squaredNorm = std::inner_product(embedding.begin(), embedding.end(), embedding.begin(), 0.0);
        if (squaredNorm <= 0.0)
            continue;
        const double scale = 1.0 / std::sqrt(squaredNorm);
        std::transform(embedding.begin(), embedding.end(), rows.begin() + static_cast<std::ptrdiff_t>(i * dimension),
                       [scale](double value) { return value * scale; });
    }
    return rows;
}

} // namespace

AHCClustering::AHCClustering()
    : logger_("OfflineAHC"), signposter_("com.sonvale.diarization", platform::log::kPointsOfInterest) {}

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>> &embeddingFeatures,
                                        double threshold) const {
    const std::size_t count = embeddingFeatures.size();
    if (count == 0)
        return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    if (dimension == 0)
        return std::vector<int>(count, 0);
    if (count == 1)
        return {0};

    auto interval = signposter_.beginInterval("Agglomerative Hierarchical Clustering");
    // The widths must match before normalizedRows() runs, since it writes each embedding into a
    // slot of exactly dimension values and a longer one would spill into the next row.
    for (std::size_t i = 0; i < count; ++i) {
        if (embeddingFeatures[i].size() != dimension) {
            logger_.error("Embedding " + std::to_string(i) + " has " + std::to_string(embeddingFeatures[i].size()) +
                          " values, expected " + std::to_string(dimension));
            return oneClusterPerEmbedding(count);
        }
    }
    const std::vector<double> rows = normalizedRows(embeddingFeatures, dimension);
    // Joining count embeddings takes count − 1 merges of four values each; the cut reads the first
    // three, the two joined nodes and the height.
    std::vector<double> linkage(4 * (count - 1), 0.0);
    const std::uint32_t status =
        fastcluster_compute_centroid_linkage(rows.data(), count, dimension, linkage.data(), linkage.size());
    if (status != FASTCLUSTER_STATUS_SUCCESS) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        return oneClusterPerEmbedding(count);
    }
    return remapClusterIds(assignmentsFromDendrogram(linkage, count, clampedThreshold(threshold)));
}

// NaN is handled first because both range comparisons are false for it and it would pass through
// unchanged. At a threshold of 0 only nodes of height 0 still pass the cut.
double AHCClustering::clampedThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0.0;
    }
    // Centroids of unit vectors lie within [0, 2] of each other, so a threshold of 2 already joins everything.
    if (threshold < 0.0 || threshold > 2.0) {
        logger_.warning("Clustering threshold " + platform::formatNumber(threshold) + " outside [0, 2]; clamping");
        return std::clamp(threshold, 0.0, 2.0);
    }
    return threshold;
}

// A merged node is judged by its own height only: under an inversion, a node at or below the threshold takes its
// whole subtree even when a merge inside it lies above.
std::vector<int> AHCClustering::assignmentsFromDendrogram(const std::vector<double> &linkage, std::size_t count,
                                                          double threshold) {
    // Nodes below count are the embeddings and node count + j is merge j, so the root is the last
    // node. With three embeddings, merges (0, 1) at 0.3 and (2, 3) at 0.9 and a threshold of 0.5,
    // root 4 is split, node 3 labels embeddings 0 and 1 with 0, and embedding 2 gets 1.
    const std::size_t nodes = 2 * count - 1;
    std::vector<std::size_t> left(nodes, 0);
    std::vector<std::size_t> right(nodes, 0);
    std::vector<double> height(nodes, 0.0);
    for (std::size_t j = 0; j + 1 < count; ++j) {
        left[count + j] = static_cast<std::size_t>(linkage[4 * j]);
        right[count + j] = static_cast<std::size_t>(linkage[4 * j + 1]);
        height[count + j] = linkage[4 * j + 2];
    }

    std::vector<int> labels(count, -1);
    int nextLabel = 0;
    // An explicit stack replaces recursion, as a chain-shaped tree can be almost as deep as the
    // number of embeddings.
    const auto labelLeavesBeneath = [&](std::size_t top, int label) {
        std::vector<std::size_t> pending{top};
        while (!pending.empty()) {
            const std::size_t node = pending.back();
            pending.pop_back();
            if (node < count) {
                labels[node] = label;
            } else {
                pending.push_back(left[node]);
                pending.push_back(right[node]);
            }
        }
    };

    std::vector<std::size_t> stack{nodes - 1};
    while (!stack.empty()) {
        const std::size_t node = stack.back();
        stack.pop_back();
        if (node < count) {
            if (labels[node] == -1)
                labels[node] = nextLabel++;
        } else if (height[node] <= threshold) {
            labelLeavesBeneath(node, nextLabel++);
        } else {
            stack.push_back(left[node]);
            stack.push_back(right[node]);
        }
    }
    // Gives a cluster of its own to an embedding the walk did not reach, so no −1 leaves this
    // method.
    for (int &label : labels)
        if (label == -1)
            label = nextLabel++;
    return labels;
}

// Each label maps to the number of distinct labels seen before it; try_emplace keeps the entry of
// a label already met. For example, {2, 0, 2, 1} becomes {0, 1, 0, 2}.
std::vector<int> AHCClustering::remapClusterIds(const std::vector<int> &labels) {
    std::unordered_map<int, int> renumbered;
    std::vector<int> result;
    result.reserve(labels.size());
    for (int label : labels) {
        const auto [entry, _] = renumbered.try_emplace(label, static_cast<int>(renumbered.size()));
        result.push_back(entry->second);
    }
    return result;
}

} // namespace sonvale
