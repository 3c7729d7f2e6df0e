/*
 * Runs seeded k-means on length-normalized embeddings. clusterWithCentroids() answers the trivial
 * cases at once, then draws starting centroids and alternates assignToCentroids() with
 * updateCentroids() until the labels repeat or the iteration limit is reached. One SeededRNG
 * serves both the starting draw and the refilling of empty clusters, so the order of draws is part
 * of the result: an added or dropped draw changes later ones for the same seed.
 */
#include "Sonvale/Diarizer/Offline/KMeansClustering.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace sonvale {
namespace {

// Iterations after which a run that still moves is worth a warning.
constexpr int kSlowConvergenceIteration = 81;

// updateCentroids() reads dimension values from each embedding, so a shorter one would be read
// past its end.
void requireUsableInput(const std::vector<std::vector<double>> &embeddings, std::size_t dimension, int maxIterations) {
    if (maxIterations < 0)
        throw std::invalid_argument("k-means needs a non-negative iteration limit, got " +
                                    std::to_string(maxIterations));
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        if (embeddings[i].size() < dimension)
            throw std::invalid_argument("k-means embedding " + std::to_string(i) + " has " +
                                        std::to_string(embeddings[i].size()) + " values, expected at least " +
                                        std::to_string(dimension));
}

} // namespace

// A linear congruential step whose whole new state is the output; unsigned wrap-around supplies
// the modulus 2^64.
std::uint64_t KMeansClustering::SeededRNG::next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
}

// The high half of the 128-bit product maps a draw to [0, upperBound), and draws whose low half is
// under 2^64 mod upperBound are repeated to keep the values equally likely. For upperBound 3 that
// remainder is 1, so only a low half of 0 is drawn again.
std::uint64_t KMeansClustering::SeededRNG::uniform(std::uint64_t upperBound) {
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * upperBound;
    if (static_cast<std::uint64_t>(product) < upperBound) {
        const std::uint64_t threshold = (0 - upperBound) % upperBound;
        while (static_cast<std::uint64_t>(product) < threshold)
            product = static_cast<unsigned __int128>(next()) * upperBound;
    }
    return static_cast<std::uint64_t>(product >> 64);
}

// Each position swaps with one at or after it, so n values take n − 1 uniform() calls.
void KMeansClustering::SeededRNG::shuffle(std::vector<std::size_t> &values) {
    if (values.size() < 2)
        return;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        const std::uint64_t offset = uniform(values.size() - i);
        if (offset != 0)
            std::swap(values[i], values[i + offset]);
    }
}

const AppLogger &KMeansClustering::logger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

const platform::log::Signposter &KMeansClustering::signposter() {
    static const platform::log::Signposter instance("com.sonvale.diarization", platform::log::kPointsOfInterest);
    return instance;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>> &embeddings,
                                                                int numClusters, int maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    const auto interval = signposter().beginInterval("KMeans Clustering");
    const std::size_t count = embeddings.size();
    if (count == 0)
        return {};
    const std::size_t dimension = embeddings.front().size();
    if (dimension == 0 || numClusters <= 0)
        return {std::vector<int>(count, 0), {}};
    // With a cluster for each embedding, the centroids returned are the embeddings as given, not
    // normalized as in the iterative path.
    if (static_cast<std::size_t>(numClusters) >= count) {
        std::vector<int> clusters(count);
        std::iota(clusters.begin(), clusters.end(), 0);
        return {std::move(clusters), embeddings};
    }
    requireUsableInput(embeddings, dimension, maxIterations);

    // No seed means seed 0, so unseeded runs repeat too.
    SeededRNG rng(seed.value_or(0));
    const auto normalized = normalizeEmbeddings(embeddings);
    auto centroids = initializeCentroids(normalized, numClusters, rng);
    std::vector<int> previous(count, 0);
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        std::vector<int> labels = assignToCentroids(normalized, centroids);
        // Also ends the first iteration when every embedding lands on centroid 0.
        if (labels == previous)
            return {std::move(labels), std::move(centroids)};
        centroids = updateCentroids(normalized, labels, numClusters, dimension, rng);
        if (iteration >= kSlowConvergenceIteration)
            logger().warning("K-Means slow convergence at iteration " + std::to_string(iteration + 1));
        // On the last allowed pass the centroids have already been updated from these labels; on
        // convergence above they are the ones the labels were assigned from.
        if (iteration + 1 == maxIterations)
            return {std::move(labels), std::move(centroids)};
        previous = std::move(labels);
    }
    // Reached only with maxIterations 0: the starting centroids come back with all labels 0.
    return {std::vector<int>(count, 0), std::move(centroids)};
}

std::vector<std::vector<double>>
KMeansClustering::normalizeEmbeddings(const std::vector<std::vector<double>> &embeddings) {
    std::vector<std::vector<double>> normalized = embeddings;
    for (auto &embedding : normalized) {
        const double norm = std::sqrt(std::inner_product(embedding.begin(), embedding.end(), embedding.begin(), 0.0));
        // A near-zero vector stays as it is, since dividing by its norm would magnify noise or
        // divide by zero.
        if (norm > 1e-10)
            for (double &value : embedding)
                value /= norm;
    }
    return normalized;
}

// A width mismatch yields the largest double, which assignToCentroids() cannot pick because it
// needs a strictly smaller distance.
double KMeansClustering::squaredDistance(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size())
        return std::numeric_limits<double>::max();
    double sum = 0.0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        const double diff = a[d] - b[d];
        sum += diff * diff;
    }
    return sum;
}

// The first k entries of a shuffled index list name k different embeddings; k must not exceed
// their number, which the caller's early return ensures.
std::vector<std::vector<double>>
KMeansClustering::initializeCentroids(const std::vector<std::vector<double>> &embeddings, int k, SeededRNG &rng) {
    std::vector<std::size_t> order(embeddings.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    rng.shuffle(order);
    std::vector<std::vector<double>> centroids;
    centroids.reserve(static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c)
        centroids.push_back(embeddings[order[static_cast<std::size_t>(c)]]);
    return centroids;
}

// The strict comparison gives a tie to the lower index, and an embedding whose distances are all
// NaN keeps label 0.
std::vector<int> KMeansClustering::assignToCentroids(const std::vector<std::vector<double>> &embeddings,
                                                     const std::vector<std::vector<double>> &centroids) {
    std::vector<int> labels(embeddings.size(), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        double best = std::numeric_limits<double>::max();
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double distance = squaredDistance(embeddings[i], centroids[c]);
            if (distance < best) {
                best = distance;
                labels[i] = static_cast<int>(c);
            }
        }
    }
    return labels;
}

std::vector<std::vector<double>> KMeansClustering::updateCentroids(const std::vector<std::vector<double>> &embeddings,
                                                                   const std::vector<int> &assignments, int k,
                                                                   std::size_t dimension, SeededRNG &rng) {
    const auto clusters = static_cast<std::size_t>(k);
    std::vector<std::vector<double>> sums(clusters, std::vector<double>(dimension, 0.0));
    std::vector<std::size_t> members(clusters, 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto cluster = static_cast<std::size_t>(assignments[i]);
        for (std::size_t d = 0; d < dimension; ++d)
            sums[cluster][d] += embeddings[i][d];
        ++members[cluster];
    }
    // A mean is not scaled back to unit length: (1, 0) and (0, 1) give (0.5, 0.5).
    for (std::size_t c = 0; c < clusters; ++c) {
        if (members[c] > 0) {
            const double scale = 1.0 / static_cast<double>(members[c]);
            for (double &value : sums[c])
                value *= scale;
        } else {
            // An empty cluster has no mean, so it restarts at a random embedding, which keeps the
            // number of centroids at k.
            sums[c] = embeddings[rng.uniform(embeddings.size())];
        }
    }
    return sums;
}

} // namespace sonvale
