#pragma once

#include <vector>

namespace sonvale::VDSPOperations {

// The vector scaled to unit Euclidean length; empty and all-zero vectors come back unchanged.
std::vector<float> l2Normalize(const std::vector<float> &values);

// log(Σ exp(xᵢ)), computed around the largest element so that large inputs do not overflow;
// -infinity for an empty list.
float logSumExp(const std::vector<float> &values);

} // namespace sonvale::VDSPOperations
