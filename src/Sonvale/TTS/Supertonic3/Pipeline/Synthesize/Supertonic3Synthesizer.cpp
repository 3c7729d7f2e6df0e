/*
 * Carries one text chunk from token ids to audio samples. infer checks the settings, encodes the
 * text and hands tensors from model to model through predict, which puts the stage's name on a
 * failure, and requiredOutput, which insists on a named output. The predicted duration sets the
 * size of the latent and later the point where the audio is cut, so scaledDurations and
 * refuseOversizedLatent must run before the sampler allocates. Cancellation is checked before the
 * text encoder, before each estimator step and before the vocoder, so a prediction already running
 * is not interrupted from here.
 */
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Sonvale/TTS/TtsConstants.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using Arrays = std::map<std::string, MLMultiArray>;
using Shape = std::vector<std::int64_t>;

// Lowest divisor for a duration; it also stands in for a speed of zero or below.
constexpr float speedFloor = 0.05F;
// In seconds. Raises a zero or negative prediction, since the sampler needs durations of at least
// 0.
constexpr float durationFloor = 0.05F;

const AppLogger &supertonic3SynthesizerLogger() {
    static const AppLogger instance("Supertonic3Synthesizer");
    return instance;
}

// Reports a failure to build the array under the stage "tensor", with the wanted shape, the number
// of values and the original message.
MLMultiArray floatTensor(std::span<const float> values, const Shape &shape) {
    try {
        return Supertonic3MultiArray::makeFloat32(values, shape);
    } catch (const std::exception &error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::describeList(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

// The int32 counterpart of floatTensor, used for the token ids.
MLMultiArray intTensor(std::span<const std::int32_t> values, const Shape &shape) {
    try {
        return Supertonic3MultiArray::makeInt32(values, shape);
    } catch (const std::exception &error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::describeList(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

// [1] followed by the style's dimensions without their first.
Shape styleShape(const std::vector<std::int64_t> &dims) {
    Shape shape{1};
    // With no dimensions, begin() + 1 would step past the end, so an empty or one-entry list gives
    // just {1}. {3, 50, 256} becomes {1, 50, 256}, and floatTensor then refuses the style unless
    // it has exactly 12800 values.
    if (dims.size() > 1)
        shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

// Runs one model and turns whatever is thrown into inferenceFailed of that stage. The two try
// blocks let the message tell a failure to assemble the inputs from a failure of the model itself.
// infer checks for cancellation outside this function, so a cancelled call is not reported as a
// failed stage.
std::unique_ptr<platform::ml::MLFeatureProvider> predict(const std::string &stage, const platform::ml::Model &model,
                                                         const Arrays &inputs) {
    std::unique_ptr<platform::ml::MLDictionaryFeatureProvider> provider;
    try {
        provider = std::make_unique<platform::ml::MLDictionaryFeatureProvider>(inputs);
    } catch (...) {
        throw Supertonic3Error::inferenceFailed(stage,
                                                "feature provider: " + platform::describe(std::current_exception()));
    }
    try {
        return model.prediction(*provider);
    } catch (...) {
        throw Supertonic3Error::inferenceFailed(stage, platform::describe(std::current_exception()));
    }
}

MLMultiArray requiredOutput(const platform::ml::MLFeatureProvider &outputs, const std::string &stage,
                            const std::string &name) {
    auto array = outputs.multiArray(name);
    if (!array)
        throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    // The array sits inside a local holder, so without std::move the return would copy it.
    return std::move(*array);
}

// The estimator's output as a contiguous float32 array of `shape`.
MLMultiArray reshape(const MLMultiArray &array, const Shape &shape) {
    const std::int64_t expected = Supertonic3MultiArray::elementCount(shape);
    // Only the number of elements has to match. An output of {channels, frames} without the batch
    // dimension passes and gets the wanted shape below.
    if (array.count() != expected)
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::describeList(shape),
                                                   "count=" + std::to_string(array.count()));
    // An array that already has the right shape, type and layout is returned as it is; others go
    // through a flat float copy, which converts the type and closes gaps between rows.
    if (array.shape() == shape && array.dataType() == platform::ml::MLMultiArrayDataType::float32 &&
        array.isContiguous())
        return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(array), shape);
}

// The first `kept` frames of every channel of a channels × frames latent.
std::vector<float> leadingFrames(const std::vector<float> &latent, std::int64_t channels, std::int64_t frames,
                                 std::int64_t kept) {
    // Rows are packed anew for the shorter width: with 2 channels, 5 frames and 3 kept, channel 1
    // is read from offset 5 and written at offset 3. kept must not exceed frames.
    std::vector<float> result(static_cast<std::size_t>(channels * kept));
    for (std::int64_t channel = 0; channel < channels; ++channel)
        std::copy_n(latent.begin() + channel * frames, kept, result.begin() + channel * kept);
    return result;
}

// Each duration divided by the floored speed and floored itself; refused when it is not finite or asks
// for more audio than one chunk may hold.
std::vector<float> scaledDurations(const std::vector<float> &predicted, float speed) {
    // A prediction of 3 s becomes 2 s at speed 1.5, and 60 s at speed 0, where the divisor is
    // 0.05.
    const float divisor = std::max(speed, speedFloor);
    std::vector<float> durations;
    for (const float value : predicted) {
        const float duration = value / divisor;
        // Tested first, because a NaN compares false with the limit below and std::max would hand
        // it on as the duration.
        if (!std::isfinite(duration))
            throw Supertonic3Error::inferenceFailed("duration_predictor", "predicted duration is not finite");
        // The limit applies after the division, so a slow speed can push an acceptable prediction
        // over it.
        if (duration > Supertonic3Constants::maxChunkSeconds)
            throw Supertonic3Error::inferenceFailed(
                "duration_predictor", "predicted duration of " + platform::formatFixed(duration, 2) +
                                          " s exceeds the limit of " +
                                          platform::formatFixed(Supertonic3Constants::maxChunkSeconds, 0) + " s");
        durations.push_back(std::max(duration, durationFloor));
    }
    return durations;
}

// A latent the configuration's sizes would make too large to allocate.
void refuseOversizedLatent(const std::vector<float> &durations, const Supertonic3Config &config) {
    // Chunk size, channels and longest duration are worked out just as in sampleNoisyLatent. The
    // two must stay in step, or this check would judge a different size from the one allocated.
    const std::int64_t chunkSize = static_cast<std::int64_t>(config.ae.baseChunkSize) * config.ttl.chunkCompressFactor;
    const std::int64_t channels = static_cast<std::int64_t>(config.ttl.latentDim) * config.ttl.chunkCompressFactor;
    const float longest = durations.empty() ? 0.0F : *std::max_element(durations.begin(), durations.end());
    const std::int64_t frames = Supertonic3LatentSampler::latentLength(longest, config.ae.sampleRate, chunkSize);
    if (frames * channels > Supertonic3Constants::maxLatentValues)
        throw Supertonic3Error::inferenceFailed("duration_predictor",
                                                "a latent of " + std::to_string(frames) + " frames of " +
                                                    std::to_string(channels) + " channels exceeds the limit of " +
                                                    std::to_string(Supertonic3Constants::maxLatentValues) + " values");
}

} // namespace

// An empty uniform source is replaced by the system one here, so infer can call uniform_ without
// testing it.
Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::UniformSource uniform)
    : store_(std::move(store)), processor_(std::move(processor)),
      uniform_(uniform ? std::move(uniform) : Supertonic3LatentSampler::systemSource()) {}

Supertonic3Synthesizer::~Supertonic3Synthesizer() = default;

// Zero steps are accepted: the estimator loop in infer then does not run, and the starting noise
// goes to the vocoder as drawn.
void Supertonic3Synthesizer::checkSettings(int totalSteps, float speed) {
    if (totalSteps < 0)
        throw Supertonic3Error::invalidSetting("step count", "0 or more", std::to_string(totalSteps));
    // A slow speed has its floor (0.05, zero and below included); a NaN one would make every duration NaN,
    // and a fast one puts every chunk onto the 0.05 s duration floor: a sentence as a blip.
    if (!(std::isfinite(speed) && speed <= TtsConstants::maxSpeed))
        throw Supertonic3Error::invalidSetting(
            "speed", "a finite number no higher than " + platform::formatNumber(TtsConstants::maxSpeed),
            platform::formatNumber(speed));
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(std::string_view text, const std::string &language,
                                                             const Supertonic3VoiceStyle &style, int totalSteps,
                                                             float speed,
                                                             const platform::CancellationToken &cancellation) const {
    checkSettings(totalSteps, speed);
    const auto encoded = processor_.encode({std::string(text)}, {language});
    // Guards the front() calls below, which need at least one id row and one mask row.
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty())
        throw Supertonic3Error::emptyText();
    const auto &idRow = encoded.ids.front();
    const auto &maskRow = encoded.mask.front().front();
    const auto n = static_cast<std::int64_t>(idRow.size());
    std::vector<std::int32_t> ids;
    // The tensor holds int32 while the indexer holds int64. Clamping pins a larger id to the
    // nearest limit, so 2147483648 becomes 2147483647 instead of wrapping to a negative number;
    // the -1 of a scalar beyond the indexer passes unchanged.
    for (const std::int64_t id : idRow)
        ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                         std::numeric_limits<std::int32_t>::max())));
    const MLMultiArray textIds = intTensor(ids, {1, n});
    const MLMultiArray textMask = floatTensor(maskRow, {1, 1, n});
    // The style has two parts: styleTtl goes to the text encoder and to every estimator step,
    // styleDp only to the duration predictor.
    const MLMultiArray styleTtl = floatTensor(style.ttlValues, styleShape(style.ttlDims));
    const MLMultiArray styleDp = floatTensor(style.dpValues, styleShape(style.dpDims));

    const auto durationOutputs = predict("duration_predictor", *store_->durationPredictor(),
                                         {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    const std::vector<float> durations = scaledDurations(
        Supertonic3MultiArray::extractFloats(requiredOutput(*durationOutputs, "duration_predictor", "duration")),
        speed);

    cancellation.throwIfCancelled();
    const auto encoderOutputs = predict("text_encoder", *store_->textEncoder(),
                                        {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const MLMultiArray textEmb = requiredOutput(*encoderOutputs, "text_encoder", "text_emb");

    // Held as a local copy, so the size check, the sampler and the final cut all work with the
    // same numbers.
    const Supertonic3Config config = store_->config();
    // Must come before the sampler, which allocates channels · frames values without a limit of
    // its own.
    refuseOversizedLatent(durations, config);
    auto latent =
        Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                    config.ttl.chunkCompressFactor, config.ttl.latentDim, uniform_);
    const std::int64_t channels = latent.channels;
    const std::int64_t length = latent.length;
    const auto estimator = store_->vectorEstimator(length);
    // The estimator may want more frames than the latent has. Taking the maximum means that a
    // smaller paddedLength leaves the latent unpadded and never cuts it.
    const std::int64_t padded = std::max(estimator.paddedLength, length);
    std::vector<float> noise = std::move(latent.noisyLatent);
    std::vector<float> latentMask = std::move(latent.latentMask);
    // Frames run fastest, so zeros cannot simply be appended to the noise: each channel has to
    // move to its new offset. Going from 3 to 5 frames, channel 1 moves from offset 3 to 5. The
    // mask is a single row, so resize adds its zeros in the right place, and they mark the added
    // frames as padding.
    if (padded > length) {
        std::vector<float> widened(static_cast<std::size_t>(channels * padded), 0.0F);
        for (std::int64_t channel = 0; channel < channels; ++channel)
            std::copy_n(noise.begin() + channel * length, length, widened.begin() + channel * padded);
        noise = std::move(widened);
        latentMask.resize(static_cast<std::size_t>(padded), 0.0F);
    }
    const Shape latentShape{1, channels, padded};
    MLMultiArray current = floatTensor(noise, latentShape);
    const MLMultiArray latentMaskTensor = floatTensor(latentMask, {1, 1, padded});
    const float total = static_cast<float>(totalSteps);
    // For 5 steps, current_step runs through 0, 1, 2, 3, 4 while total_step stays 5. Both are
    // one-element tensors built anew in each pass; the text, style and mask tensors are reused.
    for (int step = 0; step < totalSteps; ++step) {
        cancellation.throwIfCancelled();
        const float currentStep = static_cast<float>(step);
        const auto outputs = predict("vector_estimator", *estimator.model,
                                     {{"noisy_latent", current},
                                      {"text_emb", textEmb},
                                      {"style_ttl", styleTtl},
                                      {"latent_mask", latentMaskTensor},
                                      {"text_mask", textMask},
                                      {"current_step", floatTensor({&currentStep, 1}, {1})},
                                      {"total_step", floatTensor({&total, 1}, {1})}});
        // Feeds the next step. reshape restores latentShape as contiguous float32, so each step
        // gets the same input layout whatever form the model's output has.
        current = reshape(requiredOutput(*outputs, "vector_estimator", "denoised_latent"), latentShape);
    }
    // Removes the added frames again, so that the vocoder produces no audio for them.
    if (padded > length)
        current = floatTensor(leadingFrames(Supertonic3MultiArray::extractFloats(current), channels, padded, length),
                              {1, channels, length});

    cancellation.throwIfCancelled();
    const auto vocoderOutputs = predict("vocoder", *store_->vocoder(), {{"latent", current}});
    std::vector<float> samples =
        Supertonic3MultiArray::extractFloats(requiredOutput(*vocoderOutputs, "vocoder", "wav"));

    // Runs before the cut, so a NaN or infinity in the part to be dropped also fails the chunk.
    if (const auto fault = FiniteAudio::describeNonFinite(samples))
        throw Supertonic3Error::inferenceFailed("vocoder", "non-finite audio (speed " + platform::formatNumber(speed) +
                                                               ", " + std::to_string(totalSteps) +
                                                               " steps): " + *fault);

    const float duration = durations.empty() ? 0.0F : durations.front();
    // The latent was rounded up to whole frames, so the vocoder can return more audio than the
    // duration covers. If 66150 samples are wanted and 67584 come back, the last 1434 are dropped;
    // if fewer come back, all stay and nothing is padded.
    const auto wanted = static_cast<std::int64_t>(static_cast<double>(duration) * config.ae.sampleRate);
    const std::int64_t kept = std::min(static_cast<std::int64_t>(samples.size()), wanted);
    // With kept at 0 the samples stay as they are instead of being cut to nothing.
    if (kept >= 1)
        samples.resize(static_cast<std::size_t>(kept));
    supertonic3SynthesizerLogger().debug("Supertonic-3 chunk: " + std::to_string(length) + " latent frames, " +
                                         platform::formatFixed(duration, 2) + "s");
    // The duration is the scaled prediction, not the sample count over the rate, so the two can
    // differ slightly.
    return {std::move(samples), duration};
}

} // namespace sonvale
