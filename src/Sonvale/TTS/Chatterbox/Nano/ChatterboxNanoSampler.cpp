/*
 * Picks one token from a row of scores by narrowing the scores in place and then drawing at random
 * among those left. Removed candidates are marked with minus infinity, which each later step
 * understands as out of the running, so the filters can be chained without a separate mask. Top-p
 * and the final draw both turn scores into weights relative to the largest, which makes a
 * normalising softmax unnecessary. The order of the steps affects the result: the penalty comes
 * after the filters and reweights just what they kept.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoSampler.hpp"

#include "Sonvale/TTS/Shared/SplitMix64.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace sonvale::ChatterboxNanoSampler {
namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Positive infinity still takes part; weightsOf gives it the full weight of 1.
bool takesPart(float score) {
    return !std::isnan(score) && score != kMinusInfinity;
}

// exp(score - largest) for every score that takes part, 0 for the others.
std::vector<float> weightsOf(std::span<const float> scores) {
    float largest = kMinusInfinity;
    for (const float score : scores)
        if (takesPart(score))
            largest = std::max(largest, score);
    std::vector<float> weights(scores.size(), 0.0F);
    // Subtracting the largest score keeps exp at or below 1, so it cannot overflow: scores 2 and 1
    // become 1 and about 0.37. The equality test covers an infinite largest score, where the
    // subtraction would give NaN.
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (takesPart(scores[i]))
            weights[i] = scores[i] == largest ? 1.0F : std::exp(scores[i] - largest);
    return weights;
}

void applyTemperature(std::span<float> scores, float temperature) {
    const float scale = 1.0F / temperature;
    for (float &score : scores)
        score *= scale;
}

// The threshold is the k-th largest score: a partial selection finds the value a full descending sort
// would put at position k - 1.
void keepTopK(std::span<float> scores, std::int64_t topK) {
    // Works on a copy because the selection reorders its input, while positions in scores are
    // token ids. The caller ensures topK lies from 1 to below the size. Scores 5, 3, 3, 1 with
    // topK 2 give a threshold of 3 and keep three entries.
    std::vector<float> sorted(scores.begin(), scores.end());
    const auto kth = sorted.begin() + (topK - 1);
    std::nth_element(sorted.begin(), kth, sorted.end(), std::greater<>());
    const float threshold = *kth;
    for (float &score : scores)
        if (score < threshold)
            score = kMinusInfinity;
}

// Only positive weights can bring the running total to topP, and in the stable descending order they
// all come before the zero weights, which are removed with the rest once the walk stops.
void keepTopP(std::span<float> scores, float topP) {
    const auto weights = weightsOf(scores);
    const float total = std::accumulate(weights.begin(), weights.end(), 0.0F);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > 0.0F)
            order.push_back(i);
    // Stability puts the lower token id first among equal weights, so the cut between ties is
    // repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
    float running = 0.0F;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        running += weights[order[rank]] / total;
        // The entry that crosses topP is kept, so at least one survives. Weights 1, 0.5, 0.5 have
        // shares 0.5, 0.25, 0.25; with topP 0.7 the walk stops at 0.75 and drops the third. If
        // rounding keeps the total below topP, nothing is removed.
        if (running >= topP) {
            std::vector<bool> kept(scores.size(), false);
            for (std::size_t earlier = 0; earlier <= rank; ++earlier)
                kept[order[earlier]] = true;
            for (std::size_t i = 0; i < scores.size(); ++i)
                if (!kept[i])
                    scores[i] = kMinusInfinity;
            return;
        }
    }
}

void penalise(std::span<float> scores, std::span<const std::int64_t> generated, float penalty) {
    std::vector<bool> seen(scores.size(), false);
    for (const std::int64_t token : generated) {
        if (token < 0 || token >= static_cast<std::int64_t>(scores.size()) || seen[static_cast<std::size_t>(token)])
            continue;
        seen[static_cast<std::size_t>(token)] = true;
        float &score = scores[static_cast<std::size_t>(token)];
        // Dividing a negative score would raise it, so the sign decides: with penalty 1.2, a score
        // of 2 becomes about 1.67 and a score of -1 becomes -1.2. Removed scores are not finite
        // and stay removed.
        if (std::isfinite(score))
            score = score < 0.0F ? score * penalty : score / penalty;
    }
}

// Walks the weights until the drawn share of their total is used up. For weights 1, 0.5, 0.5 and a
// random 0.6, remaining starts at 1.2, falls to 0.2, then to -0.3, choosing index 1. Zero weights
// are skipped so that a draw of 0 cannot land on a removed token.
std::int64_t draw(std::span<const float> scores, SplitMix64 &rng) {
    const auto weights = weightsOf(scores);
    const float total = std::accumulate(weights.begin(), weights.end(), 0.0F);
    float remaining = total * static_cast<float>(rng.nextDouble());
    std::int64_t lastPositive = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] > 0.0F))
            continue;
        lastPositive = static_cast<std::int64_t>(i);
        remaining -= weights[i];
        if (remaining <= 0.0F)
            return lastPositive;
    }
    // Reached when rounding leaves a small remainder, which goes to the last candidate; with no
    // positive weight the result is 0.
    return lastPositive;
}

} // namespace

std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                    std::int64_t topK, float topP, float repetitionPenalty, SplitMix64 &rng) {
    // A temperature of 0 leaves the scores unscaled, and the token is still drawn at random.
    if (temperature > 0.0F && temperature != 1.0F)
        applyTemperature(logits, temperature);
    if (topK >= 1 && topK < static_cast<std::int64_t>(logits.size()))
        keepTopK(logits, topK);
    if (topP < 1.0F)
        keepTopP(logits, topP);
    if (repetitionPenalty != 1.0F)
        penalise(logits, generated, repetitionPenalty);
    return draw(logits, rng);
}

} // namespace sonvale::ChatterboxNanoSampler
