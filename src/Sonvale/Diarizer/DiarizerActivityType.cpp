#include "Sonvale/Diarizer/DiarizerActivityType.hpp"

#include <cmath>

namespace sonvale {
namespace {

constexpr float kLowestProbability = 1e-6f;
constexpr float kHighestProbability = 0.999999f;

float unchanged(float prediction) {
    return prediction;
}

// Clamping keeps certain predictions finite; a NaN passes both comparisons and stays NaN.
float logOdds(float prediction) {
    float p = prediction;
    if (p <= kLowestProbability)
        p = kLowestProbability;
    else if (p > kHighestProbability)
        p = kHighestProbability;
    return std::log(p / (1.0f - p));
}

} // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
    switch (type) {
    case DiarizerActivityType::logits:
        return logOdds;
    case DiarizerActivityType::sigmoids:
        break;
    }
    return unchanged;
}

} // namespace sonvale
