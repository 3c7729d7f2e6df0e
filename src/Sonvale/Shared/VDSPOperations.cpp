/*
 * Plain loops over float vectors for normalizing, log-domain summing and the sums behind a cosine
 * similarity. The functions keep no state and leave their inputs untouched. Accumulator width
 * differs between them and affects the rounding of results.
 */
#include "Sonvale/Shared/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float> &values) {
    if (values.empty())
        return values;
    // Accumulated in double so that large components cannot overflow the length to infinity.
    double sumOfSquares = 0;
    // For {3, 4} the sum is 25 and the length 5, so the scale of 0.2 gives {0.6, 0.8}.
    for (float value : values)
        sumOfSquares += static_cast<double>(value) * value;
    // The floor keeps an all-zero vector at zero instead of dividing by zero.
    double scale = 1.0 / std::max(std::sqrt(sumOfSquares), static_cast<double>(1e-12F));
    std::vector<float> normalized(values.size());
    std::transform(values.begin(), values.end(), normalized.begin(),
                   [scale](float value) { return static_cast<float>(value * scale); });
    return normalized;
}

float logSumExp(const std::vector<float> &values) {
    if (values.empty())
        return -std::numeric_limits<float>::infinity();
    // For {1000, 1000} the shifted terms are exp(0) each, so the result is 1000 + log(2), about
    // 1000.69, where exp(1000) itself would overflow a float.
    float largest = values.front();
    for (float value : values)
        if (value > largest)
            largest = value;
    float sum = 0;
    for (float value : values)
        sum += std::exp(value - largest);
    return largest + std::log(sum);
}

float sumOfSquares(const std::vector<float> &values) {
    float sum = 0;
    for (float value : values)
        sum += value * value;
    return sum;
}

CosineTerms cosineTerms(const std::vector<float> &first, const std::vector<float> &second) {
    CosineTerms terms;
    // The index runs over the first vector alone, so the second must hold at least as many
    // elements.
    for (std::size_t i = 0; i < first.size(); ++i) {
        terms.dot += first[i] * second[i];
        terms.firstSquares += first[i] * first[i];
        terms.secondSquares += second[i] * second[i];
    }
    return terms;
}

} // namespace sonvale::VDSPOperations
