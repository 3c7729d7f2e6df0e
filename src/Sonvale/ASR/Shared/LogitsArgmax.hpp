#pragma once

#include <vector>

namespace sonvale::platform::ml {
class MLMultiArray;
}

// The best token of each frame of a [batch, frames, vocabulary] logits output (batch 0 only).
namespace sonvale::LogitsArgmax {

// The index of the first largest of each of the leading `frames` rows (fewer when the array has fewer),
// read through the array's strides: Float32 rows in place, Float16 widened, other types converted. NaN
// never wins; a row of nothing but NaN gives 0. An array of fewer than three axes gives no ids.
std::vector<int> argmaxPerFrame(const platform::ml::MLMultiArray &logits, int frames);

} // namespace sonvale::LogitsArgmax
