#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/log/Signposter.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonvale {

// Deterministic k-means on unit-normalized embeddings. Its random choices (the initial centroids and the
// refill of empty clusters) come from a seeded 64-bit linear congruential generator, so a seed fixes the result.
class KMeansClustering {
public:
    // A 64-bit linear congruential generator whose output is its new state.
    class SeededRNG {
    public:
        explicit SeededRNG(std::uint64_t seed) : state_(seed) {}

        std::uint64_t next();
        // Uniform in [0, upperBound) for upperBound >= 1, without modulo bias: multiply-high with rejection of
        // the few draws whose low half falls below (2^64 - upperBound) mod upperBound.
        std::uint64_t uniform(std::uint64_t upperBound);
        // Fisher–Yates from the front.
        void shuffle(std::vector<std::size_t> &values);

    private:
        std::uint64_t state_;
    };

    struct Result {
        std::vector<int> clusters;
        std::vector<std::vector<double>> centroids;
    };

    KMeansClustering() = delete;

    // Embeddings shorter than the first, or a negative iteration limit, are refused with std::invalid_argument.
    static Result clusterWithCentroids(const std::vector<std::vector<double>> &embeddings, int numClusters,
                                       int maxIterations, std::optional<std::uint64_t> seed);

    // Each embedding divided by its Euclidean norm when that is above 1e-10, else kept as it is.
    static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>> &embeddings);

    // Squared Euclidean distance; the largest finite double when the lengths differ.
    static double squaredDistance(const std::vector<double> &a, const std::vector<double> &b);

private:
    static std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>> &embeddings,
                                                                int k, SeededRNG &rng);
    static std::vector<int> assignToCentroids(const std::vector<std::vector<double>> &embeddings,
                                              const std::vector<std::vector<double>> &centroids);
    static std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>> &embeddings,
                                                            const std::vector<int> &assignments, int k,
                                                            std::size_t dimension, SeededRNG &rng);
    static const AppLogger &logger();
    static const platform::log::Signposter &signposter();
};

} // namespace sonvale
