/*
 * Checks the model's two output arrays and reduces them to the slots that hold options. The
 * model's own probabilities are validated and kept as raw values, while the published ones are a
 * softmax computed afresh from the logits, which also decides the selected index.
 */
#include "Sonvale/Decision/Quorvel/QuorvelOutput.hpp"

#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {
namespace {

bool allFinite(const std::vector<float> &values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

QuorvelOutput::QuorvelOutput(const std::vector<float> &allLogits, const std::vector<float> &allProbabilities,
                             long long optionCount) {
    const auto slots = static_cast<std::size_t>(QuorvelManager::maximumOptions);
    // The sizes are settled first because the iterator arithmetic below relies on them.
    if (optionCount < 2 || optionCount > QuorvelManager::maximumOptions || allLogits.size() != slots ||
        allProbabilities.size() != slots)
        throw QuorvelError::invalidOutput("Unexpected output size");
    // Has to precede the range test: NaN is neither below 0 nor above 1 and would pass it.
    if (!allFinite(allLogits) || !allFinite(allProbabilities))
        throw QuorvelError::invalidOutput("Model outputs contain a nonfinite value");
    if (std::any_of(allProbabilities.begin(), allProbabilities.end(), [](float p) { return p < 0 || p > 1; }))
        throw QuorvelError::invalidOutput("Probabilities must be between zero and one");
    const auto live = static_cast<std::size_t>(optionCount);
    if (std::any_of(allProbabilities.begin() + static_cast<std::ptrdiff_t>(live), allProbabilities.end(),
                    [](float p) { return p != 0; }))
        throw QuorvelError::invalidOutput("Padded options received probability mass");

    logits.assign(allLogits.begin(), allLogits.begin() + static_cast<std::ptrdiff_t>(live));
    rawProbabilities.assign(allProbabilities.begin(), allProbabilities.begin() + static_cast<std::ptrdiff_t>(live));

    // With the maximum subtracted, the largest exponential is 1, so large logits cannot overflow
    // and the sum is at least 1. Logits 1000 and 999 give 1 and about 0.368, hence about 0.731 and
    // 0.269.
    const double maximum = *std::max_element(logits.begin(), logits.end());
    std::vector<double> exponentials(live);
    double sum = 0;
    for (std::size_t i = 0; i < live; ++i) {
        exponentials[i] = std::exp(static_cast<double>(logits[i]) - maximum);
        sum += exponentials[i];
    }
    probabilities.resize(live);
    for (std::size_t i = 0; i < live; ++i) {
        probabilities[i] = static_cast<float>(exponentials[i] / sum);
        // Strictly greater, so a later option with an equal probability does not displace the one
        // already selected.
        if (probabilities[i] > probabilities[static_cast<std::size_t>(selectedIndex)])
            selectedIndex = static_cast<long long>(i);
    }
}

} // namespace sonvale
