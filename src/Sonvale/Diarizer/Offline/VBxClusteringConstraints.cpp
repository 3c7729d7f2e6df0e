/*
 * Enforces speaker-count bounds on a finished clustering by replacing its labels with k-means
 * ones. applyConstraints hands back the output unchanged when there are no bounds or the counts
 * meet them; otherwise it takes the violated bound as target. When the embeddings outnumber the
 * target, several seeded runs compete on inertia, and in other cases a single run with seed 0
 * decides. Gamma, priors and elbos are carried over as they were, so after an adjustment they
 * still describe the earlier clustering.
 */
#include "Sonvale/Diarizer/Offline/KMeansClustering.hpp"
#include "Sonvale/Diarizer/Offline/VBxClustering.hpp"

#include <limits>
#include <string>

namespace sonvale {
namespace {

constexpr int kRestarts = 10;
constexpr int kIterations = 100;

// Within-cluster sum of squared distances to the normalized embeddings; a length mismatch costs the largest
// finite double, so such a run never wins.
double inertiaOf(const KMeansClustering::Result &run, const std::vector<std::vector<double>> &normalized) {
    double inertia = 0.0;
    for (std::size_t i = 0; i < run.clusters.size() && i < normalized.size(); ++i) {
        const int label = run.clusters[i];
        // A label without a centroid has nothing to be measured against, so its embedding adds no
        // cost.
        if (label >= 0 && static_cast<std::size_t>(label) < run.centroids.size())
            inertia += KMeansClustering::squaredDistance(run.centroids[static_cast<std::size_t>(label)], normalized[i]);
    }
    return inertia;
}

// The run of lowest inertia over seeds 0...9; ties keep the lower seed.
KMeansClustering::Result bestOfSeededRuns(const std::vector<std::vector<double>> &embeddings, int target) {
    const auto normalized = KMeansClustering::normalizeEmbeddings(embeddings);
    std::optional<KMeansClustering::Result> best;
    double bestInertia = std::numeric_limits<double>::max();
    for (int seed = 0; seed < kRestarts; ++seed) {
        auto run =
            KMeansClustering::clusterWithCentroids(embeddings, target, kIterations, static_cast<std::uint64_t>(seed));
        const double inertia = inertiaOf(run, normalized);
        if (inertia < bestInertia) {
            bestInertia = inertia;
            best = std::move(run);
        }
    }
    // No run is picked when every inertia is NaN or not below the largest double; seed 0 then
    // decides.
    if (!best)
        return KMeansClustering::clusterWithCentroids(embeddings, target, kIterations, 0);
    return std::move(*best);
}

} // namespace

const AppLogger &VBxClustering::constraintLogger() {
    static const AppLogger instance("OfflineVBx");
    return instance;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput &output,
                                          const std::vector<std::vector<double>> &trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints> &constraints) {
    if (!constraints)
        return output;
    const std::int64_t lower = constraints->minSpeakers;
    const std::int64_t upper = constraints->maxSpeakers;
    const auto withinBounds = [&](std::int64_t count) { return count >= lower && count <= upper; };
    const int assigned = output.assignedClusterCount();
    // The slots that win an embedding are checked first, and the slots with a live prior only if
    // that count fits. Either count can trigger re-clustering: with bounds 2 to 3, 3 assigned but
    // 5 active slots give 5 and a target of 3.
    const int observed = withinBounds(assigned) ? output.activeClusterCount() : assigned;
    if (withinBounds(observed))
        return output;

    const auto target = static_cast<int>(observed < lower ? lower : upper);
    constraintLogger().info("Speaker count " + std::to_string(observed) + " outside bounds [" + std::to_string(lower) +
                            ", " + std::to_string(upper) + "]; re-clustering to " + std::to_string(target));
    auto run = static_cast<std::size_t>(target) < trainingEmbeddings.size()
                   ? bestOfSeededRuns(trainingEmbeddings, target)
                   : KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, kIterations, 0);
    // The last two arguments mark the result as adjusted and keep the count that broke the bounds.
    return VBxOutput(output.gamma(), output.pi(), {std::move(run.clusters)}, std::move(run.centroids), target,
                     output.elbos(), true, observed);
}

} // namespace sonvale
