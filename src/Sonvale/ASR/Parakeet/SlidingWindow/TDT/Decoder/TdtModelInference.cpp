/*
 * Runs single joint model steps and brings decoder output into the layout they need.
 * normalizeDecoderProjection must have filled the prepared decoder step before runJointPrepared,
 * which copies in one encoder frame, predicts with the caller's reusable backings and turns the
 * outputs into a TdtJointDecision. The reusable arrays live in JointBuffers, while the backings in
 * the member predictionOptions are registered anew for each joint step. Missing required outputs
 * and unexpected shapes, types or lengths end in a processing failure.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "Sonvale/Shared/ANEMemoryUtils.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/Model.hpp"

#include <cblas.h>

#include <limits>
#include <string>

namespace sonvale {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t kProjectionSize = TdtDecoderState::predictionHiddenSize;

std::string shapeInBrackets(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string joinedWithX(const std::vector<std::int64_t> &shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? "x" : "") + std::to_string(shape[i]);
    return text;
}

// Guards the strides handed to BLAS as int, since a larger value would be narrowed to a different
// stride.
bool fitsInInt32(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

MLMultiArray requiredOutput(const MLFeatureProvider &outputs, const std::string &name) {
    auto array = outputs.multiArray(name);
    if (!array)
        throw ASRError::processingFailed("Joint decision output missing " + name);
    return *array;
}

// The named output's elements in logical order (whatever its strides), or none when it is absent.
template <typename T>
std::optional<std::vector<T>> extractArray(const MLFeatureProvider &outputs, const std::string &key,
                                           MLMultiArrayDataType expected, const char *typeName) {
    // Absence is not an error here, because the caller decides whether a missing list is allowed.
    const auto array = outputs.multiArray(key);
    if (!array)
        return std::nullopt;
    // Checked before reading, because the cast to T below would otherwise hide an output of the
    // wrong type.
    if (array->dataType() != expected) {
        throw ASRError::processingFailed(std::string("Expected ") + typeName + " for " + key + ", got " +
                                         std::to_string(static_cast<int>(array->dataType())));
    }
    std::vector<T> values(static_cast<std::size_t>(array->count()));
    for (std::int64_t k = 0; k < array->count(); ++k)
        values[static_cast<std::size_t>(k)] = static_cast<T>(array->value(k));
    return values;
}

} // namespace

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView &encoderFrames, std::int64_t timeIndex,
                                                     const MLMultiArray &preparedDecoderStep,
                                                     const platform::ml::Model &model, JointBuffers &buffers,
                                                     bool needsTopK) {
    // The frame goes into the array the input provider hands to the model, so it must be copied
    // before the prefetch and the prediction.
    encoderFrames.copyFrame(timeIndex, buffers.encoderDestPtr, buffers.encoderDestStride);
    prefetchToNeuralEngine(buffers.encoderStep);
    prefetchToNeuralEngine(preparedDecoderStep);

    // The same options serve the decoder's predictions, so backings left from one must be cleared
    // before the joint outputs are registered.
    predictionOptions.outputBackings.clear();
    predictionOptions.outputBackings.emplace("token_id", buffers.tokenIdBacking);
    predictionOptions.outputBackings.emplace("token_prob", buffers.tokenProbBacking);
    predictionOptions.outputBackings.emplace("duration", buffers.durationBacking);
    const auto outputs = model.prediction(*buffers.inputProvider, predictionOptions);

    const MLMultiArray tokenId = requiredOutput(*outputs, "token_id");
    const MLMultiArray tokenProb = requiredOutput(*outputs, "token_prob");
    const MLMultiArray duration = requiredOutput(*outputs, "duration");
    // A step answers for one frame, so each output must hold exactly one element before element 0
    // is read.
    if (tokenId.count() != 1 || tokenProb.count() != 1 || duration.count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");

    TdtJointDecision decision;
    // Taken out as plain numbers, because the next step reuses the same backings.
    decision.token = static_cast<int>(tokenId.value(0));
    decision.probability = static_cast<float>(tokenProb.value(0));
    decision.durationBin = static_cast<int>(duration.value(0));
    // Without a request for candidates the decision is complete here, and the model need not
    // provide the top-K outputs.
    if (!needsTopK)
        return decision;
    auto ids = extractArray<int>(*outputs, "top_k_ids", MLMultiArrayDataType::int32, "Int32");
    auto logits = extractArray<float>(*outputs, "top_k_logits", MLMultiArrayDataType::float32, "Float32");
    // Both lists may be absent, which leaves the decision without candidates, but one alone cannot
    // be paired with anything.
    if (ids.has_value() != logits.has_value())
        throw ASRError::processingFailed("Joint decision top-K outputs must be present as a pair (top_k_ids + "
                                         "top_k_logits)");
    // Ids and logits are matched by position, so 5 ids with 4 logits are refused.
    if (ids && ids->size() != logits->size()) {
        throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                         " vs " + std::to_string(logits->size()));
    }
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
    return decision;
}

MLMultiArray TdtModelInference::normalizeDecoderProjection(const MLMultiArray &projection,
                                                           const std::optional<MLMultiArray> &destination) {
    const auto &shape = projection.shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeInBrackets(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed(std::string("Unsupported decoder projection type: ") +
                                         platform::ml::dataTypeName(projection.dataType()));
    std::size_t hiddenAxis = 0, timeAxis = 0;
    // With H as the hidden size, [1, 1, H] gives hidden axis 2 and time axis 1, while [1, H, 1]
    // gives the reverse.
    if (shape[2] == kProjectionSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == kProjectionSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeInBrackets(shape));
    }
    if (shape[timeAxis] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeInBrackets(shape));

    // A given destination is written in place, which lets the caller reuse one array for
    // successive decoder outputs; otherwise a new one is allocated.
    MLMultiArray target =
        destination ? *destination
                    : ANEMemoryUtils::createAlignedArray({1, kProjectionSize, 1}, MLMultiArrayDataType::float32, true);
    if (target.dataType() != MLMultiArrayDataType::float32 ||
        target.shape() != std::vector<std::int64_t>{1, kProjectionSize, 1})
        throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + joinedWithX(target.shape()));
    // Strides count elements and may differ between the two arrays, so the copy steps through each
    // with its own. With a source stride of 1 and a destination stride of 16, the value at index 3
    // lands at float offset 48.
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = target.strides()[1];
    if (!fitsInInt32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!fitsInInt32(sourceStride))
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    cblas_scopy(static_cast<int>(kProjectionSize), projection.data<float>(), static_cast<int>(sourceStride),
                target.data<float>(), static_cast<int>(destinationStride));
    return target;
}

} // namespace sonvale
