/*
 * Turns encoder frames into token ids by running a greedy transducer loop over prediction models.
 * For each frame, decodeWithEOU copies one time step out of the encoder output and runs either the
 * fused model or the prediction network followed by the joint. Both step functions read state_ but
 * do not change it; they return the new h and c with the token, and the loop commits them when a
 * real token came out. The state therefore survives from one call to the next until resetState or
 * restoreState replaces it.
 */
#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoderError.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <array>

namespace sonvale {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

MLMultiArray requiredRnntOutput(const MLFeatureProvider &output, const std::string &name) {
    auto array = output.multiArray(name);
    if (!array)
        throw RnntDecoderError::missingOutput(name);
    return *array;
}

// The model has already chosen the token, so no maximum over scores is taken here; element 0 holds
// the id.
std::int32_t tokenOf(const MLMultiArray &tokenId) {
    return static_cast<std::int32_t>(tokenId.value(std::int64_t{0}));
}

} // namespace

// Without a fused model the other two must be non-null, since runReferenceStep dereferences both.
// The reset gives state_ real arrays before the first decode.
RnntDecoder::RnntDecoder(ModelPointer decoderModel, ModelPointer jointModel, ModelPointer fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    resetState();
}

MLMultiArray RnntDecoder::makeZeroState(std::int64_t layers, std::int64_t hiddenSize) {
    MLMultiArray state({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    resetData(state, 0.0);
    return state;
}

// Builds new arrays instead of zeroing the old ones, so a State copied earlier through state()
// keeps its values. The blank id stands in as the previous token at the start of a stream.
void RnntDecoder::resetState() {
    state_ = {makeZeroState(layers, hiddenSize), makeZeroState(layers, hiddenSize), blankId};
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray &encoderOutput, std::int64_t /*timeOffset*/,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    DecodeResult result;
    // Any other rank yields an empty result, not an error, because the shape reads below need
    // three axes.
    if (encoderOutput.rank() != 3)
        return result;
    const std::int64_t frames = encoderOutput.shape()[2], hidden = encoderOutput.shape()[1];
    // With 4 frames, validOutLen 2 and skipFrames 0, frames 0 and 1 are decoded. A skipFrames at
    // or past the bound decodes nothing, and a negative one counts as 0.
    const std::int64_t bound = validOutLen ? std::min(frames, *validOutLen) : frames;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < bound; ++t) {
        const MLMultiArray encoderStep = extractEncoderStep(encoderOutput, t, hidden);
        // An emitted token changes the state, so the same frame is asked again and may yield a
        // second token. The cap moves on to the next frame even if no blank ever comes.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            StepResult step = fusedModel_ ? runFusedStep(state_.lastToken, encoderStep) : runReferenceStep(encoderStep);
            // The end-of-utterance token marks a pause: it ends its frame like a blank and is reported,
            // while the words after the pause in the same chunk are still decoded.
            if (step.token == eouId)
                result.eouDetected = true;
            // Leaving before the assignment to state_ discards this step's h and c, so the next
            // frame starts from the state of the last emitted token.
            if (step.token == eouId || step.token == blankId)
                break;
            // Ids and frames grow in pairs: tokens 5 and then blank on frame 3 add 5 to tokenIds
            // and 3 to tokenFrames.
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(t);
            state_ = {std::move(step.h), std::move(step.c), step.token};
        }
    }
    return result;
}

RnntDecoder::StepResult RnntDecoder::runFusedStep(std::int32_t lastToken, const MLMultiArray &encoderStep) const {
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"targets", int32Array({1, 1}, lastToken)},
                                            {"h_in", state_.h},
                                            {"c_in", state_.c},
                                            {"encoder_step", encoderStep}});
    const auto output = fusedModel_->prediction(input);
    const MLMultiArray token = requiredRnntOutput(*output, "token_id");
    MLMultiArray h = requiredRnntOutput(*output, "h_out");
    MLMultiArray c = requiredRnntOutput(*output, "c_out");
    return {tokenOf(token), std::move(h), std::move(c)};
}

// Two predictions make one step: the token comes from the joint, while h and c come from the
// prediction network. A throw from either leaves state_ as it was.
RnntDecoder::StepResult RnntDecoder::runReferenceStep(const MLMultiArray &encoderStep) const {
    const MLDictionaryFeatureProvider decoderInput(
        std::map<std::string, MLMultiArray>{{"targets", int32Array({1, 1}, state_.lastToken)},
                                            {"target_length", int32Array({1}, 1)},
                                            {"h_in", state_.h},
                                            {"c_in", state_.c}});
    const auto decoded = decoderModel_->prediction(decoderInput);
    MLMultiArray decoderStep = requiredRnntOutput(*decoded, "decoder");
    // Several time steps are cut down to the last one; an output with a single step goes to the
    // joint unchanged.
    if (decoderStep.rank() == 3 && decoderStep.shape()[2] >= 2)
        decoderStep = sliceDecoderStep(decoderStep);
    const MLDictionaryFeatureProvider jointInput(
        std::map<std::string, MLMultiArray>{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
    const auto joint = jointModel_->prediction(jointInput);
    const MLMultiArray token = requiredRnntOutput(*joint, "token_id");
    MLMultiArray h = requiredRnntOutput(*decoded, "h_out");
    MLMultiArray c = requiredRnntOutput(*decoded, "c_out");
    return {tokenOf(token), std::move(h), std::move(c)};
}

// Copies one column through indexed reads, which respect the source's strides, into a new [1,
// hiddenDim, 1] array that can be filled as a flat run of floats.
MLMultiArray RnntDecoder::extractEncoderStep(const MLMultiArray &encoderOutput, std::int64_t timeIndex,
                                             std::int64_t hiddenDim) {
    MLMultiArray step({1, hiddenDim, 1}, MLMultiArrayDataType::float32);
    float *target = step.data<float>();
    for (std::int64_t i = 0; i < hiddenDim; ++i) {
        const std::array<std::int64_t, 3> at{0, i, timeIndex};
        target[i] = static_cast<float>(encoderOutput.value(at));
    }
    return step;
}

// Needs at least one time step, otherwise last would be -1; the caller asks for two or more.
MLMultiArray RnntDecoder::sliceDecoderStep(const MLMultiArray &decoderOutput) {
    const std::int64_t width = decoderOutput.shape()[1], last = decoderOutput.shape()[2] - 1;
    MLMultiArray step({1, width, 1}, MLMultiArrayDataType::float32);
    float *target = step.data<float>();
    for (std::int64_t i = 0; i < width; ++i) {
        const std::array<std::int64_t, 3> at{0, i, last};
        target[i] = static_cast<float>(decoderOutput.value(at));
    }
    return step;
}

} // namespace sonvale
