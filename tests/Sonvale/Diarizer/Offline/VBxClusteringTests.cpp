/*
 * Exercises the VBx refinement from its settings to its output, using small inputs whose results
 * can be worked out by hand. A typical test builds VBxClustering from parameters and a psi vector,
 * calls refine() with feature rows and warm-start labels, and reads gamma, pi, hard labels and the
 * ELBO history. Limiting the iterations to 0 or 1 exposes the starting state or a single step. Bad
 * input is expected to give an empty output with a logged error instead of an exception. The last
 * test builds VBxOutput directly to check its two ways of counting speakers.
 */
#include "Sonvale/Diarizer/Offline/VBxClustering.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"

#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace sonvale {
namespace {

using Rows = std::vector<std::vector<double>>;

// Changes the iteration limit and keeps the other defaults. A limit of 0 makes refine() return the
// smoothed warm start untouched.
VBxParameters withIterations(std::int64_t maxIterations) {
    VBxParameters parameters;
    parameters.maxIterations = maxIterations;
    return parameters;
}

// Two tight groups of 4-value vectors far apart.
Rows twoGroups() {
    // Rows 0 to 2 form one group and rows 3 to 5 the other; the label lists in the tests below
    // rely on this order.
    return {{3, 0, 0, 1}, {3.1, 0.1, 0, 1}, {2.9, 0, 0.1, 1}, {0, 3, 1, 0}, {0.1, 3.1, 1, 0}, {0, 2.9, 1, 0.1}};
}

TEST(VBxClustering, ReadsItsSettingsFromTheDiarizerConfiguration) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    // The settings come from two sections of the configuration: Fa and Fb from the clustering warm
    // start, the iteration limit and tolerance from vbx. The values pass through without
    // arithmetic, so exact comparison works.
    const VBxParameters community = VBxParameters::from(config);
    EXPECT_EQ(community.Fa, 0.07);
    EXPECT_EQ(community.Fb, 0.8);
    EXPECT_EQ(community.maxIterations, 20);
    EXPECT_EQ(community.convergenceTolerance, 1e-4);
    config.clustering.warmStartFa = 0.2;
    config.clustering.warmStartFb = 0.5;
    config.vbx.maxIterations = 3;
    config.vbx.convergenceTolerance = 1e-6;
    const VBxParameters custom = VBxParameters::from(config);
    EXPECT_EQ(custom.Fa, 0.2);
    EXPECT_EQ(custom.Fb, 0.5);
    EXPECT_EQ(custom.maxIterations, 3);
    EXPECT_EQ(custom.convergenceTolerance, 1e-6);
}

TEST(VBxClustering, EmptyInputGivesTheEmptyOutputSilently) {
    testing::LogCapture logs;
    const VBxOutput output = VBxClustering({}, {}).refine({}, {});
    EXPECT_EQ(output.numClusters(), 0);
    EXPECT_TRUE(output.gamma().empty() && output.pi().empty() && output.hardClusters().empty() &&
                output.elbos().empty());
    EXPECT_FALSE(output.wasAdjusted());
    // The original count is an optional that stays empty unless constraints have adjusted the
    // clustering.
    EXPECT_FALSE(output.originalClusterCount());
    EXPECT_TRUE(logs.entries().empty());
}

TEST(VBxClustering, RefusesUnusableFeaturesWithAnErrorLog) {
    struct Case {
        Rows features;
        std::vector<int> labels;
        const char *error;
    };
    // The rows cover vectors without values, vectors of unequal length, and a label count that
    // differs from the vector count. An empty label list is not an error: a later test shows that
    // it starts from a single speaker.
    const Case cases[] = {
        {{{}, {}}, {0, 0}, "VBx received empty feature vectors"},
        {{{1, 2}, {1}}, {0, 0}, "VBx feature vector 1 has 1 values, expected 2"},
        {{{1, 2}}, {0, 0}, "VBx received 2 warm-start labels for 1 feature vectors"},
    };
    for (const Case &c : cases) {
        // A fresh capture per case, so a message left by an earlier case cannot satisfy the check.
        testing::LogCapture logs;
        const VBxOutput output = VBxClustering({}, {1, 1}).refine(c.features, c.labels);
        EXPECT_EQ(output.numClusters(), 0) << c.error;
        EXPECT_TRUE(output.gamma().empty()) << c.error;
        EXPECT_TRUE(logs.contains(c.error)) << c.error;
    }
}

TEST(VBxClustering, SingleVectorConvergesOnTheSecondIteration) {
    testing::LogCapture logs;
    const VBxOutput output = VBxClustering({}, {0.5, 2.0}).refine({{0.3, -1.2}}, {0});
    EXPECT_EQ(output.gamma(), Rows{{1.0}});
    EXPECT_EQ(output.pi(), std::vector<double>{1.0});
    EXPECT_EQ(output.hardClusters(), std::vector<std::vector<int>>{{0}});
    EXPECT_EQ(output.numClusters(), 1);
    // With one vector and one slot, gamma is already 1.0 and the second pass repeats the first.
    // The gain is 0, below the tolerance of the default parameters, so the run ends after two
    // entries instead of going on to the iteration limit.
    ASSERT_EQ(output.elbos().size(), 2u);
    EXPECT_EQ(output.elbos()[0], output.elbos()[1]);
    EXPECT_TRUE(logs.contains("VBx warm start clusters: 1 histogram: [0: 1]"));
    EXPECT_TRUE(logs.contains("VBx mixture weights \u2013 min: 1.0, max: 1.0, count: 1"));

    // With a limit of 1 there is no second value to compare with, so the history holds one entry.
    const VBxOutput once = VBxClustering(withIterations(1), {0.5, 2.0}).refine({{0.3, -1.2}}, {0});
    EXPECT_EQ(once.elbos().size(), 1u);
}

TEST(VBxClustering, SmoothsOneHotWarmStartWithFactorSeven) {
    // With no iteration the responsibilities are the smoothed warm start: 1/(1 + e^-7) for the labelled slot.
    const double labelled = 1.0 / (1.0 + std::exp(-7.0));
    struct Case {
        std::vector<int> labels;
        std::vector<int> slots;
    };
    // Labels are renumbered to consecutive slots: 0 and 5 become slots 0 and 1, and 4, 4 becomes
    // the single slot 0. Without this, label 5 would need six columns.
    for (const auto &[labels, slots] : {Case{{0, 0, 1}, {0, 0, 1}}, Case{{0, 5}, {0, 1}}, Case{{4, 4}, {0, 0}}}) {
        const Rows features(labels.size(), std::vector<double>{1.0, 0.5});
        const VBxOutput output = VBxClustering(withIterations(0), {1, 1}).refine(features, labels);
        ASSERT_EQ(output.gamma().size(), labels.size());
        EXPECT_TRUE(output.elbos().empty());
        for (std::size_t t = 0; t < labels.size(); ++t) {
            const auto &row = output.gamma()[t];
            ASSERT_EQ(row.size(), static_cast<std::size_t>(output.numClusters()));
            for (std::size_t s = 0; s < row.size(); ++s) {
                // A single slot normalizes to 1.0 whatever the smoothing. With two slots, the
                // softmax of 7 and 0 gives about 0.99909 and 0.00091. The formula holds for at
                // most two slots, which is why no case has three distinct labels.
                const double want = row.size() == 1 ? 1.0 : (static_cast<int>(s) == slots[t] ? labelled : 1 - labelled);
                EXPECT_NEAR(row[s], want, 1e-15) << t << "," << s;
            }
        }
    }
    EXPECT_NEAR(labelled, 0.99909, 1e-5);
}

TEST(VBxClustering, MissingWarmStartLabelsStartUniform) {
    // An empty label list puts both vectors in one slot, so the uniform start is simply 1.0 per
    // row.
    const VBxOutput output = VBxClustering(withIterations(0), {1, 1}).refine({{1, 0}, {0, 1}}, {});
    EXPECT_EQ(output.numClusters(), 1);
    EXPECT_EQ(output.gamma(), (Rows{{1.0}, {1.0}}));
}

TEST(VBxClustering, PsiOfTheWrongLengthFallsBackToIdentity) {
    const Rows features = twoGroups();
    const std::vector<int> labels = {0, 0, 0, 1, 1, 1};
    testing::LogCapture logs;
    // Psi has 2 values for 4-value features. The run carries on with ones in place of psi, so it
    // must match the explicit identity below bit for bit.
    const VBxOutput fallback = VBxClustering({}, {2.0, 3.0}).refine(features, labels);
    EXPECT_TRUE(logs.contains("PLDA psi dimension (2) mismatches rho dimension (4); falling back to identity"));
    const VBxOutput identity = VBxClustering({}, {1, 1, 1, 1}).refine(features, labels);
    EXPECT_EQ(fallback.gamma(), identity.gamma());
    EXPECT_EQ(fallback.elbos(), identity.elbos());
}

TEST(VBxClustering, SeparatesTwoGroupsAndDropsASpuriousSpeaker) {
    VBxParameters parameters;
    parameters.Fa = 0.5;
    parameters.Fb = 1.0;
    parameters.maxIterations = 50;
    // The warm start splits the first group in two; VBx merges it back and the third slot's prior vanishes.
    const VBxOutput output = VBxClustering(parameters, {4, 4, 4, 4}).refine(twoGroups(), {0, 1, 0, 2, 2, 2});
    // This counts slots, including the one whose prior vanished. The number of speakers still in
    // use is given by the active and assigned counts below, which are 2.
    EXPECT_EQ(output.numClusters(), 3);
    const auto &hard = output.hardClusters().at(0);
    EXPECT_EQ(hard[0], hard[1]);
    EXPECT_EQ(hard[1], hard[2]);
    EXPECT_EQ(hard[3], hard[4]);
    EXPECT_EQ(hard[4], hard[5]);
    EXPECT_NE(hard[0], hard[3]);
    EXPECT_EQ(output.activeClusterCount(), 2);
    EXPECT_EQ(output.assignedClusterCount(), 2);
    // Starts at 1 because each value is compared with the one before it. The small allowance
    // absorbs rounding once the ELBO has levelled off.
    for (std::size_t i = 1; i < output.elbos().size(); ++i)
        EXPECT_GE(output.elbos()[i], output.elbos()[i - 1] - 1e-9) << i;
}

TEST(VBxClustering, ElboNeverDecreasesOverRandomRuns) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        std::mt19937_64 engine(seed);
        std::normal_distribution<double> normal;
        // Seeds vary the shape of the problem: seed 1 gives 27 vectors of 3 values and 2 possible
        // labels, seed 3 gives 41 vectors of 5 values and 4 labels, and seed 4 has only label 0.
        const std::size_t frames = 20 + seed * 7;
        const std::size_t dimension = 2 + seed % 5;
        Rows features(frames, std::vector<double>(dimension));
        std::vector<int> labels(frames);
        for (std::size_t t = 0; t < frames; ++t) {
            labels[t] = static_cast<int>(engine() % (1 + seed % 4));
            for (double &value : features[t])
                value = normal(engine) + 2.0 * labels[t];
        }
        // The offset of 0.1 keeps each psi value strictly positive even when the draw is close to
        // 0.
        std::vector<double> phi(dimension);
        for (double &value : phi)
            value = 0.1 + std::abs(normal(engine)) * 3;
        VBxParameters parameters;
        parameters.maxIterations = 40;
        // Zero tolerance keeps small gains from ending the run early, so the check also covers the
        // flat end of the curve.
        parameters.convergenceTolerance = 0.0;
        const auto elbos = VBxClustering(parameters, phi).refine(features, labels).elbos();
        ASSERT_FALSE(elbos.empty());
        // The slack grows with the ELBO's size, since rounding in a sum does too.
        for (std::size_t i = 1; i < elbos.size(); ++i)
            EXPECT_GE(elbos[i], elbos[i - 1] - 1e-9 * std::abs(elbos[i - 1])) << "seed " << seed << " iteration " << i;
    }
}

TEST(VBxClustering, NonFiniteFeaturesGiveUniformPosteriorsWithoutStopping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A single NaN in the second vector affects the posteriors of all three, because the speaker
    // models are estimated from the vectors together. Uniform rows replace the unusable ones; a
    // NaN left in a row would fail the comparison, as NaN never equals itself. With both slots
    // tied at 0.5, each hard label falls to slot 0.
    const VBxOutput output = VBxClustering({}, {1, 1}).refine({{1, 0}, {nan, 0}, {0, 1}}, {0, 1, 1});
    for (const auto &row : output.gamma())
        EXPECT_EQ(row, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(output.pi(), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(output.hardClusters(), (std::vector<std::vector<int>>{{0, 0, 0}}));
}

TEST(VBxOutput, CountsActiveAndAssignedSpeakers) {
    // The arguments are gamma, pi, hard labels, centroids, slot count and ELBO history. A prior of
    // 1e-8 is too small to count as active, so only the first slot remains.
    const VBxOutput lowPrior({{0.6, 0.4}, {0.5, 0.5}}, {0.99999999, 1e-8}, {}, {}, 2, {});
    EXPECT_EQ(lowPrior.activeClusterCount(), 1);
    EXPECT_EQ(lowPrior.assignedClusterCount(), 1) << "a tie goes to the first slot";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN prior is not counted as active. The empty gamma row casts no vote, and the other two
    // rows pick slots 1 and 0, giving two assigned speakers.
    const VBxOutput nanPrior({{0.1, 0.9}, {}, {0.8, 0.2}}, {0.5, nan, 0.5}, {}, {}, 3, {});
    EXPECT_EQ(nanPrior.activeClusterCount(), 2);
    EXPECT_EQ(nanPrior.assignedClusterCount(), 2);

    // Without a usable gamma row, the assigned count cannot come from an argmax and falls back,
    // here to 3 and then to 2. With neither gamma nor pi, both counts return the slot count of 4.
    EXPECT_EQ(VBxOutput({}, {0.2, 0.3, 0.5}, {}, {}, 3, {}).assignedClusterCount(), 3);
    EXPECT_EQ(VBxOutput({{}, {}}, {0.2, 0.8}, {}, {}, 2, {}).assignedClusterCount(), 2);
    EXPECT_EQ(VBxOutput({}, {}, {}, {}, 4, {}).activeClusterCount(), 4);
    EXPECT_EQ(VBxOutput({}, {}, {}, {}, 4, {}).assignedClusterCount(), 4);
}

} // namespace
} // namespace sonvale
