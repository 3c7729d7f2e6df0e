#pragma once

#include <cstdint>
#include <vector>

namespace sonvale::platform::ml {
class MLFeatureProvider;
class MLMultiArray;
class MLState;
} // namespace sonvale::platform::ml

// The model-array operations both Chatterbox engines share: making a one-value input, taking an output,
// reading a float model output into a plain
// array, and seeding a stateful decode model's key/value buffers from the prefill's caches.
namespace sonvale::ChatterboxMLSupport {

// The values of a float16 or float32 array of any shape whose innermost stride is 1, as floats in
// row-major order of its shape, copied one innermost row at a time. Throws ChatterboxError
// processingFailed "innermost stride [..] unsupported" for other layouts and "unexpected MLMultiArray
// dataType <code>" for other element types.
std::vector<float> floatBuffer(const platform::ml::MLMultiArray &array);

// A [1] int32 array holding `value`.
platform::ml::MLMultiArray scalarInt(std::int64_t value);

// The output array `name`; throws ChatterboxError processingFailed `missing` when the output lacks it.
platform::ml::MLMultiArray outputArray(const platform::ml::MLFeatureProvider &output, const char *name,
                                       const char *missing);

// Writes layer l's block of `layerElements` values of kvK and kvV, as half precision, from the first byte
// of the state buffers "kv_k_<l>" and "kv_v_<l>", for l = 0 to layerCount - 1. Throws ChatterboxError
// processingFailed, before writing anything, when a cache holds fewer than layerCount × layerElements
// values or a buffer is not a dense float16 array with room for a layer.
void seedState(platform::ml::MLState &state, const platform::ml::MLMultiArray &kvK,
               const platform::ml::MLMultiArray &kvV, std::int64_t layerCount, std::int64_t layerElements);

} // namespace sonvale::ChatterboxMLSupport
