#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <memory>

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

// One prediction with the given options; the model's result and errors pass through unchanged.
inline std::unique_ptr<platform::ml::MLFeatureProvider>
compatPrediction(const platform::ml::Model &model, const platform::ml::MLFeatureProvider &input,
                 const platform::ml::MLPredictionOptions &options = {}) {
    return model.prediction(input, options);
}

} // namespace sonvale
