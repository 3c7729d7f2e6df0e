/*
 * Compares the clustering code with a Python reference on the same generated data. Each test
 * builds its input from fixed seeds, runs the C++ side, sends the input as a JSON request whose
 * "task" entry selects the computation, and checks the numbers that come back. Linkage, threshold
 * cut, VBx and k-means are covered in turn. Merge partners and labels must agree exactly, while
 * real-valued results get a small tolerance. Cluster numbers are normalized only where the two
 * sides number clusters differently.
 */
#include "FastClusterWrapper/FastClusterWrapper.h"
#include "Sonvale/Diarizer/Offline/AHCClustering.hpp"
#include "Sonvale/Diarizer/Offline/KMeansClustering.hpp"
#include "Sonvale/Diarizer/Offline/VBxClustering.hpp"

#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<double>>;

// Runs the Python reference on one request and returns its answer.
json askReference(const json &request) {
    // Adjacent literals are joined at compile time, so SONVALE_SOURCE_DIR has to expand to a
    // string literal.
    return testing::askPythonReference(
        SONVALE_SOURCE_DIR "/tests/Sonvale/Diarizer/Offline/oracle/clustering_reference.py", request);
}

// The engine's sequence is fixed by the standard, but that of normal_distribution is not, so rows
// can differ between standard libraries. This does no harm here, because expected values are
// computed at run time from the same rows.
Rows gaussianRows(std::size_t count, std::size_t dimension, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal;
    Rows rows(count, std::vector<double>(dimension));
    for (auto &row : rows)
        for (double &value : row)
            value = normal(engine);
    return rows;
}

// Small integers: many equal distances, duplicate rows, and centroids that land on each other.
Rows integerRows(std::size_t count, std::size_t dimension, int values, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    // Both ends are included, hence values - 1: values = 4 draws from 0 to 3.
    std::uniform_int_distribution<int> draw(0, values - 1);
    Rows rows(count, std::vector<double>(dimension));
    for (auto &row : rows)
        for (double &value : row)
            value = draw(engine);
    return rows;
}

// Takes a copy, so the caller's rows stay unscaled. A row of zeros would divide by zero; the
// callers pass Gaussian rows.
Rows unitRows(Rows rows) {
    for (auto &row : rows) {
        double squares = 0.0;
        for (double value : row)
            squares += value * value;
        for (double &value : row)
            value /= std::sqrt(squares);
    }
    return rows;
}

// Joins the rows end to end, row by row, which is the layout the linkage function reads together
// with the count and dimension.
std::vector<double> flat(const Rows &rows) {
    std::vector<double> values;
    for (const auto &row : rows)
        values.insert(values.end(), row.begin(), row.end());
    return values;
}

// Returns one row per merge: the two joined clusters, the merge height and the size of the new
// cluster. Needs at least one observation, for the dimension is read from the first.
Rows linkageRows(const Rows &observations) {
    const std::vector<double> values = flat(observations);
    const std::size_t count = observations.size();
    // Joining n points into one cluster takes n - 1 merges of 4 values each, so 50 points need 196
    // values.
    std::vector<double> linkage(4 * (count - 1));
    // EXPECT rather than ASSERT, because a fatal check can only be used in a function returning
    // void.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(values.data(), count, observations[0].size(), linkage.data(),
                                                   linkage.size()),
              0u);
    Rows rows;
    // Merge j occupies values 4j to 4j + 3. Writing j + 1 < count avoids subtracting from an
    // unsigned count.
    for (std::size_t j = 0; j + 1 < count; ++j)
        rows.emplace_back(linkage.begin() + static_cast<std::ptrdiff_t>(4 * j),
                          linkage.begin() + static_cast<std::ptrdiff_t>(4 * j + 4));
    return rows;
}

// Gives two labelings of the same partition the same numbers. For 7, 2, 7, 5 the map grows to 7→0,
// 2→1, 5→2 and the result is 0, 1, 0, 2. The map's size is read before the insertion, so a new
// label gets the next free number, while a known label keeps its old one.
std::vector<int> byFirstAppearance(const std::vector<int> &labels) {
    std::map<int, int> renumbered;
    std::vector<int> result;
    for (int label : labels)
        result.push_back(renumbered.try_emplace(label, static_cast<int>(renumbered.size())).first->second);
    return result;
}

// Checks the merges in order. A failed ASSERT leaves only this function, so the calling test goes
// on with its next data set.
void expectSameLinkage(const Rows &observations, const std::string &name) {
    const Rows ours = linkageRows(observations);
    const json reference = askReference({{"task", "linkage"}, {"observations", observations}})["linkage"];
    ASSERT_EQ(reference.size(), ours.size()) << name;
    for (std::size_t j = 0; j < ours.size(); ++j) {
        const auto row = reference[j].get<std::vector<double>>();
        // Cluster numbers and sizes are whole numbers stored as doubles, so they are compared
        // exactly. A single tie resolved differently would show up here.
        ASSERT_EQ(ours[j][0], row[0]) << name << " row " << j;
        ASSERT_EQ(ours[j][1], row[1]) << name << " row " << j;
        ASSERT_EQ(ours[j][3], row[3]) << name << " row " << j;
        // The tolerance is relative for heights above 1 and absolute below that, so heights near 0
        // do not demand impossible precision.
        ASSERT_LE(std::abs(ours[j][2] - row[2]), 1e-12 * std::max(1.0, std::abs(row[2]))) << name << " row " << j;
    }
}

TEST(ClusteringReference, LinkageMatchesFastclusterOnRandomData) {
    struct Case {
        std::size_t count, dimension;
        std::uint64_t seed;
    };
    // Two points give the smallest linkage, a single merge; the last case stresses high dimension
    // instead.
    for (const auto &[count, dimension, seed] : {Case{2, 3, 1}, Case{50, 4, 2}, Case{300, 16, 3}, Case{120, 256, 4}})
        expectSameLinkage(gaussianRows(count, dimension, seed), "random " + std::to_string(count));
    expectSameLinkage(unitRows(gaussianRows(200, 32, 5)), "unit rows");
}

TEST(ClusteringReference, LinkageMatchesFastclusterOnTieRichIntegerData) {
    struct Case {
        std::size_t count, dimension;
        int values;
        std::uint64_t seed;
    };
    // Each case has more rows than possible distinct points, so duplicates are certain: 40 rows of
    // 4 values from {0, 1} share only 16 points. Merges at height 0 and equal distances then test
    // the tie-breaking order.
    for (const auto &[count, dimension, values, seed] :
         {Case{12, 1, 4, 1}, Case{80, 2, 4, 2}, Case{60, 3, 3, 3}, Case{150, 2, 6, 4}, Case{40, 4, 2, 5}})
        expectSameLinkage(integerRows(count, dimension, values, seed), "integers seed " + std::to_string(seed));
}

TEST(ClusteringReference, CutMatchesFclusterWithHeightsAsMonocrit) {
    const Rows embeddings = unitRows(gaussianRows(150, 8, 11));
    const Rows linkage = linkageRows(embeddings);
    std::vector<double> heights;
    for (const auto &row : linkage)
        heights.push_back(row[2]);
    // Centroid linkage can produce a merge lower than an earlier one, so the heights need not
    // arrive in order. Neighbours are only meaningful after sorting.
    std::sort(heights.begin(), heights.end());
    // Midway between neighbouring heights, so that rounding of the renormalized rows cannot move a merge across.
    std::vector<double> thresholds = {0.0, 2.0};
    // 150 rows give 149 heights, so index 147 pairs with the last one, 148. Its midpoint lies just
    // below the final merge, while 0.0 and 2.0 cover the two extremes for unit vectors.
    for (std::size_t i : {10, 60, 100, 130, 140, 145, 147})
        thresholds.push_back((heights[i] + heights[i + 1]) / 2);

    const json reference = askReference({{"task", "cut"}, {"linkage", linkage}, {"thresholds", thresholds}});
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        // Only the reference labels are renumbered. The direct comparison therefore also requires
        // cluster() to number its clusters by first appearance.
        const auto expected = byFirstAppearance(reference["labels"][i].get<std::vector<int>>());
        EXPECT_EQ(AHCClustering().cluster(embeddings, thresholds[i]), expected) << thresholds[i];
    }
}

TEST(ClusteringReference, VBxFirstElboIsTheGaussianLogLikelihoodForOneSpeaker) {
    const Rows features = gaussianRows(6, 4, 21);
    const std::vector<double> phi = {0.5, 1.5, 3.0, 0.8};
    VBxParameters parameters;
    // With both factors at 1 and a single speaker, responsibilities are fixed at 1 and the speaker
    // posterior is exact. The lower bound is then tight, so the first ELBO already equals the
    // log-likelihood.
    parameters.Fa = 1.0;
    parameters.Fb = 1.0;
    const VBxOutput output = VBxClustering(parameters, phi).refine(features, std::vector<int>(6, 0));
    const double expected =
        askReference({{"task", "gaussianLogLikelihood"}, {"features", features}, {"phi", phi}})["logLikelihood"];
    ASSERT_FALSE(output.elbos().empty());
    EXPECT_NEAR(output.elbos()[0], expected, 1e-10 * std::abs(expected));
}

TEST(ClusteringReference, VBxAgreesWithANumpyTranscription) {
    struct Case {
        std::size_t frames, dimension;
        int speakers;
        double Fa, Fb, epsilon;
        std::uint64_t seed;
    };
    for (const auto &c : {Case{40, 6, 3, 0.3, 0.8, 1e-4, 31}, Case{120, 16, 5, 0.07, 0.8, 0.0, 32},
                          Case{25, 3, 2, 1.0, 1.0, 1e-6, 33}}) {
        const Rows features = gaussianRows(c.frames, c.dimension, c.seed);
        // Both engines start from the same seed but serve different draws; labels only need to be
        // repeatable, not independent of the features.
        std::mt19937_64 engine(c.seed);
        std::vector<int> labels(c.frames);
        for (int &label : labels)
            label = static_cast<int>(engine() % static_cast<std::uint64_t>(c.speakers));
        std::vector<double> phi(c.dimension);
        // Cycles through 0.2, 1.2, 2.2, 3.2, 4.2, so dimension 5 starts again at 0.2 and psi stays
        // positive.
        for (std::size_t d = 0; d < c.dimension; ++d)
            phi[d] = 0.2 + static_cast<double>(d % 5);
        const VBxParameters parameters{c.Fa, c.Fb, 20, c.epsilon};
        const VBxOutput output = VBxClustering(parameters, phi).refine(features, labels);
        const json reference = askReference({{"task", "vbx"},
                                             {"features", features},
                                             {"phi", phi},
                                             {"labels", labels},
                                             {"Fa", c.Fa},
                                             {"Fb", c.Fb},
                                             {"maxIterations", 20},
                                             {"epsilon", c.epsilon}});
        const auto elbos = reference["elbos"].get<std::vector<double>>();
        // Equal lengths mean both sides stopped at the same iteration. The check is fatal because
        // the loop below indexes both histories.
        ASSERT_EQ(output.elbos().size(), elbos.size()) << c.seed;
        for (std::size_t i = 0; i < elbos.size(); ++i)
            EXPECT_NEAR(output.elbos()[i], elbos[i], 1e-9 * std::abs(elbos[i])) << c.seed << " elbo " << i;
        const auto pi = reference["pi"].get<std::vector<double>>();
        // Slots are matched by index without renumbering, since both sides begin from the same
        // labels.
        for (std::size_t s = 0; s < pi.size(); ++s)
            EXPECT_NEAR(output.pi()[s], pi[s], 1e-9) << c.seed;
        const auto gamma = reference["gamma"].get<Rows>();
        for (std::size_t t = 0; t < gamma.size(); ++t)
            for (std::size_t s = 0; s < gamma[t].size(); ++s)
                EXPECT_NEAR(output.gamma()[t][s], gamma[t][s], 1e-9) << c.seed << " frame " << t;
    }
}

TEST(ClusteringReference, KMeansMatchesSklearnLloydFromTheSeededCentroids) {
    // Three blobs of directions; with centroids drawn from the data no cluster empties.
    Rows embeddings;
    const Rows centres = {{4, 0, 0, 1, 0}, {0, 4, 1, 0, 0}, {1, 0, 4, 0, 1}};
    const Rows noise = gaussianRows(90, 5, 41);
    // Row i belongs to blob i % 3, so the 90 rows split into 30 per direction. The noise factor of
    // 1.5 spreads the blobs enough for the iterations to have work to do.
    for (std::size_t i = 0; i < noise.size(); ++i) {
        std::vector<double> row = centres[i % 3];
        for (std::size_t d = 0; d < row.size(); ++d)
            row[d] += 1.5 * noise[i][d];
        embeddings.push_back(row);
    }
    // The reference receives normalized rows, while clusterWithCentroids() gets the raw ones.
    // Agreement therefore depends on that function applying the same normalization itself.
    const Rows normalized = KMeansClustering::normalizeEmbeddings(embeddings);
    std::vector<KMeansClustering::Result> ours;
    json initialCentroids = json::array();
    for (int k : {2, 3, 5}) {
        for (std::uint64_t seed = 0; seed < 4; ++seed) {
            // A limit of 0 iterations returns the seeded starting centroids. The next call repeats
            // the seed, so both implementations start from the same points and random choice plays
            // no part in the comparison.
            initialCentroids.push_back(KMeansClustering::clusterWithCentroids(embeddings, k, 0, seed).centroids);
            ours.push_back(KMeansClustering::clusterWithCentroids(embeddings, k, 100, seed));
        }
    }
    const json runs = askReference({{"task", "kmeans"},
                                    {"embeddings", normalized},
                                    {"initialCentroids", initialCentroids},
                                    {"maxIterations", 100}})["runs"];
    ASSERT_EQ(runs.size(), ours.size());
    // Runs are numbered in the order they were added: four seeds for each k, so k = 3 with seed 1
    // is run 5.
    for (std::size_t run = 0; run < ours.size(); ++run) {
        // No renumbering is needed, because the shared starting centroids fix which cluster gets
        // which number.
        EXPECT_EQ(ours[run].clusters, runs[run]["labels"].get<std::vector<int>>()) << "run " << run;
        const auto centroids = runs[run]["centroids"].get<Rows>();
        ASSERT_EQ(ours[run].centroids.size(), centroids.size()) << "run " << run;
        for (std::size_t c = 0; c < centroids.size(); ++c)
            for (std::size_t d = 0; d < centroids[c].size(); ++d)
                EXPECT_NEAR(ours[run].centroids[c][d], centroids[c][d], 1e-12) << "run " << run;
    }
}

} // namespace
} // namespace sonvale
