#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// Filling and copying that work on every machine-learning array, and the prediction call engines use.
namespace sonvale {

// Touches the first and last element so the memory is resident before a prediction.
void prefetchToNeuralEngine(const platform::ml::MLMultiArray &array);

// Sets every element to `value`: wide stores over dense memory, element by element otherwise.
void resetData(platform::ml::MLMultiArray &array, double value);

// Copies the source's elements 0 … count − 1 (the destination's count) into the destination: one block
// move when both share type, shape and strides over dense memory, element by element otherwise. Throws
// ANEMemoryUtils::ANEMemoryError (invalidShape) when the source holds fewer elements.
void copyData(platform::ml::MLMultiArray &destination, const platform::ml::MLMultiArray &source);

// A zero-filled int32 array of the given shape whose first element is `value`: a token id or a length
// fed to a decoder.
platform::ml::MLMultiArray int32Array(std::vector<std::int64_t> shape, std::int32_t value);

// A one-element int32 array of shape [1] holding `value` narrowed to 32 bits.
platform::ml::MLMultiArray int32Scalar(std::int64_t value);

// One prediction with the given options; the model's result and errors pass through unchanged.
inline std::unique_ptr<platform::ml::MLFeatureProvider>
compatPrediction(const platform::ml::Model &model, const platform::ml::MLFeatureProvider &input,
                 const platform::ml::MLPredictionOptions &options = {}) {
    return model.prediction(input, options);
}

} // namespace sonvale
