#pragma once

namespace sonvale {

// How a raw prediction becomes the activity value reported with a segment. Thresholds always compare
// the raw predictions; only segment activity goes through the evaluation function.
enum class DiarizerActivityType {
    sigmoids, // the predictions are probabilities and are reported unchanged
    logits,   // probabilities are reported as their clamped log-odds
};

using DiarizerActivityFunction = float (*)(float);

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

} // namespace sonvale
