/*
 * Checks how one row of scores becomes a token id. The sampler edits the scores in place, so the
 * first test reads them back and ignores the returned token, while the second counts the tokens
 * drawn. The last feeds its own output back as history under a full set of filters. The generator
 * goes in by reference, so its state carries over from call to call.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoSampler.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sonvale {
namespace {
namespace chatterbox_nano_sampler_test {

using Scores = std::vector<float>;
using Tokens = std::vector<std::int64_t>;
constexpr float kGone = -std::numeric_limits<float>::infinity();

// The defaults switch each filter off, so a case written as {} leaves only the draw itself.
struct Settings {
    float temperature = 1.0F;
    std::int64_t topK = 0;
    float topP = 1.0F;
    float penalty = 1.0F;
};

std::int64_t sampleNano(Scores &scores, const Tokens &generated, const Settings &s, SplitMix64 &rng) {
    return ChatterboxNanoSampler::sample(scores, generated, s.temperature, s.topK, s.topP, s.penalty, rng);
}

TEST(ChatterboxNanoSamplerTest, FiltersRunInOrderAndNeutralSettingsSkipThem) {
    struct Case {
        const char *what;
        Scores scores;
        Tokens generated;
        Settings settings;
        Scores expected;
    };
    // These weights sum to 1, so softmax gives them back unchanged. With top-p 0.7 the running sum
    // is 0.5, then 0.8, so the second index is kept and the third goes.
    const float half = std::log(0.5F), threeTenths = std::log(0.3F), fifth = std::log(0.2F);
    // The last case tells the order apart: temperature 0.5 turns weights 1 : 1/4 into 1 : 1/16, so
    // the first holds 0.94 and reaches 0.9 alone. Unscaled it would hold 0.8 and the second would
    // stay.
    const std::vector<Case> cases{
        {"temperature", {1, -2}, {}, {0.5F, 0, 1, 1}, {2, -4}},
        {"temperature 0", {1, -2}, {}, {0.0F, 0, 1, 1}, {1, -2}},
        {"negative temperature", {1, -2}, {}, {-1.0F, 0, 1, 1}, {1, -2}},
        {"top-k keeps ties", {3, 1, 3, 2, 3}, {}, {1, 2, 1, 1}, {3, kGone, 3, kGone, 3}},
        {"top-k 0", {3, 1}, {}, {1, 0, 1, 1}, {3, 1}},
        {"top-k not below the count", {3, 1}, {}, {1, 2, 1, 1}, {3, 1}},
        {"top-p keeps the index that reaches it",
         {half, threeTenths, fifth},
         {},
         {1, 0, 0.7F, 1},
         {half, threeTenths, kGone}},
        {"top-p below the first weight", {half, threeTenths, fifth}, {}, {1, 0, 0.4F, 1}, {half, kGone, kGone}},
        {"penalty once per distinct token", {2, -2, 1}, {0, 0, 1, 1}, {1, 0, 1, 2}, {1, -4, 1}},
        {"penalty ignores ids outside the scores", {2, 1}, {-1, 7}, {1, 0, 1, 2}, {2, 1}},
        {"penalty comes after top-k", {4, 3, 1}, {0}, {1, 1, 1, 10}, {0.4F, kGone, kGone}},
        {"temperature comes before top-p", {0, std::log(0.25F)}, {}, {0.5F, 0, 0.9F, 1}, {0, kGone}},
    };
    for (const auto &c : cases) {
        Scores scores = c.scores;
        SplitMix64 rng(1);
        sampleNano(scores, c.generated, c.settings, rng);
        ASSERT_EQ(scores.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            // Infinity minus infinity is NaN, which fails a tolerance check, so removed scores are
            // compared exactly.
            if (std::isinf(c.expected[i]))
                EXPECT_EQ(scores[i], c.expected[i]) << c.what << " [" << i << "]";
            else
                EXPECT_NEAR(scores[i], c.expected[i], 1e-5F) << c.what << " [" << i << "]";
        }
    }
}

TEST(ChatterboxNanoSamplerTest, DrawsOnceInProportionToTheSurvivingWeights) {
    SplitMix64 rng(42);
    std::vector<int> counts(3, 0);
    for (int i = 0; i < 400; ++i) {
        Scores scores{0.0F, kGone, std::log(3.0F)};
        // A copy stepped once by hand shows where the shared generator must stand after the call.
        SplitMix64 expectedAfter = rng;
        expectedAfter.next();
        ++counts[static_cast<std::size_t>(sampleNano(scores, {}, {}, rng))];
        ASSERT_EQ(rng.state, expectedAfter.state) << "exactly one draw per call";
    }
    EXPECT_EQ(counts[1], 0);
    EXPECT_GT(counts[2], 2 * counts[0]); // weights 1 : 3
    EXPECT_GT(counts[0], 50);

    // With no score left the result is token 0, and the generator still moves on.
    Scores nothingLeft{kGone, kGone};
    SplitMix64 other(3);
    EXPECT_EQ(sampleNano(nothingLeft, {}, {}, other), 0);
    EXPECT_NE(other.state, SplitMix64(3).state);
}

TEST(ChatterboxNanoSamplerTest, TheSameSeedGivesTheSameTokens) {
    const auto run = [](std::uint64_t seed) {
        SplitMix64 rng(seed);
        Tokens tokens;
        for (int step = 0; step < 50; ++step) {
            Scores scores(64);
            for (std::size_t i = 0; i < scores.size(); ++i)
                scores[i] = std::sin(static_cast<float>(i * 7 + step));
            tokens.push_back(sampleNano(scores, tokens, {0.8F, 20, 0.95F, 1.2F}, rng));
        }
        return tokens;
    };
    EXPECT_EQ(run(9), run(9));
    EXPECT_NE(run(9), run(10));
}

} // namespace chatterbox_nano_sampler_test
} // namespace
} // namespace sonvale
