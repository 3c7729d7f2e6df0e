#pragma once

#include <vector>

namespace sonvale::VDSPOperations {

// The vector scaled to unit Euclidean length; empty and all-zero vectors come back unchanged.
std::vector<float> l2Normalize(const std::vector<float> &values);

// log(Σ exp(xᵢ)), computed around the largest element so that large inputs do not overflow;
// -infinity for an empty list.
float logSumExp(const std::vector<float> &values);

// Σ xᵢ², accumulated in float in index order (unlike l2Normalize, which accumulates in double).
float sumOfSquares(const std::vector<float> &values);

// The three sums a cosine similarity is made of, accumulated in float in index order over two
// equally long vectors. Callers differ in how they guard the division, so that stays with them.
struct CosineTerms {
    float dot = 0;
    float firstSquares = 0;
    float secondSquares = 0;
};
CosineTerms cosineTerms(const std::vector<float> &first, const std::vector<float> &second);

} // namespace sonvale::VDSPOperations
