/*
 * Walks a range of encoder frames and, at each one, asks the joint model for tokens until it picks
 * the blank or the per-frame limit is reached. Each emitted token goes through runDecoder, whose
 * output feeds the next joint run. The token and the h and c states carry over from call to call,
 * so ranges must be decoded in stream order, with reset before a new stream.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/Model.hpp"

#include <array>
#include <limits>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

} // namespace

// config_ is declared before the states in the class, so it is already set when zeroState reads
// it; keep that member order.
UnifiedRnntDecoder::UnifiedRnntDecoder(ModelPointer decoderModel, ModelPointer jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config),
      hState_(zeroState(config_)), cState_(zeroState(config_)),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx)) {}

void UnifiedRnntDecoder::reset() {
    // Both arrays are built before either is stored, so a failed allocation leaves the old state
    // whole.
    MLMultiArray h = zeroState(config_), c = zeroState(config_);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

MLMultiArray UnifiedRnntDecoder::zeroState(const UnifiedConfig &config) {
    MLMultiArray state({config.decoderLayers, 1, config.decoderHidden}, MLMultiArrayDataType::float32);
    resetData(state, 0.0);
    return state;
}

// Takes the state from before `token` and returns the state after it. Nothing is stored here;
// decode chooses when to adopt hOut and cOut.
UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const MLMultiArray &h,
                                                               const MLMultiArray &c) const {
    const auto output =
        decoderModel_->prediction(UnifiedDecoderFeatureProvider(int32Array({1, 1}, token), int32Array({1}, 1), h, c));
    auto decoderOutput = output->multiArray("decoder");
    auto hOut = output->multiArray("h_out");
    auto cOut = output->multiArray("c_out");
    if (!decoderOutput || !hOut || !cOut)
        throw ASRError::processingFailed("Unified decoder failed");
    return {std::move(*decoderOutput), std::move(*hOut), std::move(*cOut)};
}

MLMultiArray UnifiedRnntDecoder::extractEncoderStep(const MLMultiArray &encoded, std::int64_t timeIndex) {
    const std::int64_t depth = encoded.shape()[1];
    MLMultiArray step({1, depth, 1}, MLMultiArrayDataType::float32);
    float *target = step.data<float>();
    for (std::int64_t i = 0; i < depth; ++i) {
        const std::array<std::int64_t, 3> index{0, i, timeIndex};
        target[i] = static_cast<float>(encoded.value(index));
    }
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray &encoded,
                                                                     std::int64_t frameBegin, std::int64_t frameEnd,
                                                                     std::int64_t globalFrameOffset) {
    // An empty range skips these checks, still runs the decoder once below, and returns no
    // emissions with the token and states as they were.
    if (frameBegin < frameEnd && (encoded.rank() != 3 || frameBegin < 0 || frameEnd > encoded.shape()[2]))
        throw ASRError::processingFailed("Unified decoder frame range outside the encoder output");
    // Everything is staged in locals and stored only once the whole range has decoded.
    std::int32_t token = lastToken_;
    MLMultiArray h = hState_, c = cState_;
    // The stored states predate the last token, so it is fed again here; on a new stream that
    // token is the blank.
    DecoderStep step = runDecoder(token, h, c);
    std::vector<Emission> emissions;
    for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
        const MLMultiArray frame = extractEncoderStep(encoded, t);
        // The limit stops a joint model that keeps choosing tokens from holding the loop on one
        // frame.
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const auto joint =
                jointDecisionModel_->prediction(UnifiedJointDecisionFeatureProvider(frame, step.decoderOutput));
            const auto tokenId = joint->multiArray("token_id");
            if (!tokenId || tokenId->count() < 1)
                throw ASRError::processingFailed("Unified joint decision missing token_id");
            const double raw = tokenId->value(0);
            // Written as a negated range so that NaN, which fails both comparisons, is rejected
            // too; the upper bound keeps the int32 cast defined.
            if (!(raw >= 0.0 && raw <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
                throw ASRError::processingFailed("Unified joint decision returned an invalid token_id");
            const auto chosen = static_cast<std::int32_t>(raw);
            // A blank leaves `step` untouched, so the next frame is joined with the same decoder
            // output.
            if (chosen == config_.blankIdx)
                break;
            const auto prob = joint->multiArray("token_prob");
            emissions.push_back(
                {chosen, t + globalFrameOffset, prob && prob->count() > 0 ? static_cast<float>(prob->value(0)) : 0.0F});
            // These states include the previous token but not `chosen`, which keeps h and c one
            // token behind. After emitting 5 and then 9, `token` is 9 while h and c have seen 5
            // but not 9.
            h = std::move(step.hOut);
            c = std::move(step.cOut);
            step = runDecoder(chosen, h, c);
            token = chosen;
        }
    }
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    return emissions;
}

} // namespace sonvale
