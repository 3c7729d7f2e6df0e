#include "Sonvale/TTS/G2P/G2PDecoding.hpp"

#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(G2PGreedyChoice, PicksTheStrictlyGreatestScoreOfTheRow) {
    const std::vector<std::pair<std::vector<float>, std::int64_t>> cases = {
        {{0.1f, 0.7f, 0.3f}, 1},
        {{0.5f, 2.0f, 2.0f, 1.0f}, 1},  // ties keep the lowest id
        {{nan, 1.0f, 3.0f}, 2},         // NaN first never wins
        {{1.0f, nan, 0.5f}, 0},         // nor in the middle
        {{nan, nan}, 0},                // nothing beats minus infinity
        {{-inf, -inf, -inf}, 0},
        {{-inf, -5.0f, nan}, 1},
    };
    for (const auto &[row, expected] : cases) {
        const auto v = static_cast<std::int64_t>(row.size());
        // The chosen row is the second of two; the first would pick another id.
        std::vector<float> values(static_cast<std::size_t>(v), 0.0f);
        values[static_cast<std::size_t>((expected + 1) % v)] = 100.0f;
        values.insert(values.end(), row.begin(), row.end());
        EXPECT_EQ(g2p::greedyChoice(testing::arrayOf({1, 2, v}, values), 1), expected) << row.size();
        EXPECT_EQ(g2p::greedyChoice(testing::arrayOf({1, 2, v}, values, MLMultiArrayDataType::float16), 1), expected);
    }
}

TEST(G2PGreedyChoice, ReadsThroughStrides) {
    // Logits [1, 2, 3] laid out vocabulary-major: element [0, t, v] sits at v * 2 + t.
    MLMultiArray logits({1, 2, 3}, MLMultiArrayDataType::float32, {6, 1, 2});
    const float stored[6] = {9, 0, 0, 1, 0, 4}; // row 0 = {9, 0, 0}, row 1 = {0, 1, 4}
    for (int i = 0; i < 6; ++i)
        logits.data<float>()[i] = stored[i];
    EXPECT_EQ(g2p::greedyChoice(logits, 0), 0);
    EXPECT_EQ(g2p::greedyChoice(logits, 1), 2);
}

TEST(G2PGreedyChoice, RefusesLogitsThatDoNotHoldThePosition) {
    EXPECT_EQ(g2p::greedyChoice(testing::arrayOf({1, 2, 3}, std::vector<float>(6, 0.0f)), 2), std::nullopt);
    EXPECT_EQ(g2p::greedyChoice(testing::arrayOf({2, 3}, std::vector<float>(6, 0.0f)), 1), std::nullopt);
    EXPECT_EQ(g2p::greedyChoice(testing::arrayOf({1, 1, 3}, {0, 1, 0}, MLMultiArrayDataType::int32), 0),
              std::nullopt);
    EXPECT_EQ(g2p::greedyChoice(testing::arrayOf({1, 1, 0}, {}), 0), 0); // an empty vocabulary gives 0
}

} // namespace
} // namespace sonvale
