/*
 * Turns one chunk of symbol ids into finished samples by running two models with seeded sampling
 * between them. The helpers pass plain vectors along: encoder outputs are checked and copied out,
 * log durations become frame counts, and their total picks the second model and sizes its inputs.
 * That total must be known and within the limit before any latent is drawn. The helpers share no
 * mutable state, and each call works on its own buffers.
 */
#include "Sonvale/TTS/Corvane/Pipeline/CorvaneSynthesizer.hpp"

#include "Sonvale/TTS/Corvane/Assets/CorvaneModelStore.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"
#include "Sonvale/TTS/Shared/PairedGaussianNoise.hpp"
#include "Sonvale/TTS/Shared/SpeedFit.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace sonvale {
namespace {

namespace C = CorvaneConstants;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = std::map<std::string, MLMultiArray>;

constexpr int edgeFadeSamples = static_cast<int>(C::edgeFadeMs * C::sampleRate / 1000.0);

// Fills the array from the start of its buffer. The caller must pass a shape whose product equals
// the number of values, and a type that matches T.
template <typename T>
MLMultiArray multiArray(const std::vector<T> &values, std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    MLMultiArray array(std::move(shape), type);
    std::copy(values.begin(), values.end(), array.data<T>());
    return array;
}

// Building the feature provider sits inside the try as well, so a failure there also reaches the
// caller as predictionFailed with the original description.
std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::Model &model, const Arrays &inputs) {
    try {
        const platform::ml::MLDictionaryFeatureProvider provider(inputs);
        return model.prediction(provider);
    } catch (...) {
        throw CorvaneError::predictionFailed(platform::describe(std::current_exception()));
    }
}

// The named output in logical element order, whatever its strides; a float output of fewer than
// `needed` elements is refused. `needed` < 0 reads every element.
std::vector<float> floats(const platform::ml::MLFeatureProvider &outputs, const std::string &name,
                          std::int64_t needed = -1) {
    const auto array = outputs.multiArray(name);
    if (!array)
        throw CorvaneError::predictionFailed("missing output '" + name + "'");
    const auto type = array->dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32 &&
        type != MLMultiArrayDataType::float64)
        throw CorvaneError::predictionFailed("unsupported dtype for '" + name + "'");
    // Tested before the read, so later indexing into the result cannot run past what the model
    // returned.
    if (needed > array->count())
        throw CorvaneError::predictionFailed("output '" + name + "' holds " + std::to_string(array->count()) +
                                             " values, expected at least " + std::to_string(needed));
    std::vector<float> values(static_cast<std::size_t>(needed < 0 ? array->count() : needed));
    array->readFloats(values);
    return values;
}

// Whole frames per symbol: ceil(exp(logw) / speed) in single precision, negative values as 0.
std::vector<std::int64_t> frameCounts(std::span<const float> logw, float speed) {
    const float rate = 1.0F / speed;
    // Beyond this a frame count cannot fit a signed 64-bit integer; such totals are overflows anyway.
    constexpr float saturation = 0x1.0p62F;
    std::vector<std::int64_t> frames(logw.size());
    for (std::size_t i = 0; i < logw.size(); ++i) {
        const float scaled = std::ceil(rate * std::exp(logw[i]));
        // Catches NaN and overflow before the cast below, because converting such a float to an
        // integer is undefined. A very negative log duration passes: its exponential underflows to
        // 0 and the symbol gets no frames.
        if (!std::isfinite(scaled))
            throw CorvaneError::inputProcessingFailed("predicted duration of symbol " + std::to_string(i) +
                                                      " is not finite");
        // A value above zero gets at least one frame. A spoken length of 3 frames at speed 2
        // scales to 1.5 and becomes 2.
        frames[i] = scaled <= 0.0F         ? 0
                    : scaled >= saturation ? std::int64_t{1} << 62
                                           : static_cast<std::int64_t>(scaled);
    }
    return frames;
}

// Counts must not be negative. The room left is compared before adding, so two counts of 2^62,
// whose sum is one past the maximum, give the maximum instead of wrapping.
std::int64_t saturatingSum(std::span<const std::int64_t> frames) {
    std::int64_t total = 0;
    for (const auto count : frames)
        total = count > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                         : total + count;
    return total;
}

// A chunk that fits the largest synthesizer at normal speed but not at a slower one fails because of the
// speed: the error names it and the slowest speed that fits (each symbol's ceiling adds at most a frame).
CorvaneError tooManyFrames(std::span<const float> logw, float speed, std::int64_t total) {
    // At normal speed or faster, slowness is not the cause. Otherwise the counts are worked out
    // again at speed 1 to see whether the chunk would have fit.
    if (speed >= 1.0F || saturatingSum(frameCounts(logw, 1.0F)) > C::maxFrames)
        return CorvaneError::durationOverflow(total, C::maxFrames);
    // Sums the durations without rounding them up; the symbol count passed along covers what the
    // ceilings can add.
    double spoken = 0;
    for (const float value : logw)
        spoken += std::exp(static_cast<double>(value));
    return CorvaneError::inputProcessingFailed(SpeedFit::tooSlow(speed, total, C::maxFrames, spoken, logw.size()));
}

// The expanded priors plus scaled noise, drawn symbol by symbol, frame by frame, channel by channel;
// z[c × bucket + t] for channel c at frame t, zeros past the last frame.
std::vector<float> drawLatent(std::span<const std::int64_t> frames, std::span<const float> means,
                              std::span<const float> logDeviations, int channels, int bucket, float noiseScale,
                              std::uint64_t noiseSeed) {
    // The frame counts must sum to no more than the bucket, since the running frame index is not
    // checked against it.
    std::vector<float> latent(static_cast<std::size_t>(channels) * bucket, 0.0F);
    PairedGaussianNoise noise(noiseSeed);
    std::vector<float> mean(channels), deviation(channels);
    std::size_t frame = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // A symbol without frames draws no noise and takes no column: counts 2, 0, 1 put symbol 0
        // in frames 0 and 1 and symbol 2 in frame 2.
        if (frames[i] == 0)
            continue;
        for (int c = 0; c < channels; ++c) {
            // The priors are laid out channel by channel at the encoder's full token width, so the
            // stride stays encoderTokens even for a short chunk.
            const std::size_t at = static_cast<std::size_t>(c) * C::encoderTokens + i;
            mean[c] = means[at];
            deviation[c] = std::exp(logDeviations[at]);
        }
        // The loop order decides which noise value lands where, so swapping the loops would change
        // the audio for a given seed. The bucket size does not affect the draws.
        for (std::int64_t step = 0; step < frames[i]; ++step, ++frame)
            for (int c = 0; c < channels; ++c)
                latent[static_cast<std::size_t>(c) * bucket + frame] =
                    mean[c] + noiseScale * (noise.next() * deviation[c]);
    }
    return latent;
}

// Linear fades over min(K / 2, 120) samples at both ends, gains j / L from the edge inwards.
void fadeEdges(std::vector<float> &audio) {
    const std::size_t count = audio.size();
    if (count < 2)
        return;
    // Halving the count keeps the two ramps from overlapping: 6 samples get gains 0, 1/3, 2/3,
    // 2/3, 1/3, 0, while 300 samples use the full 120 at each end.
    const std::size_t length = std::min<std::size_t>(count / 2, edgeFadeSamples);
    for (std::size_t j = 0; j < length; ++j) {
        const float gain = static_cast<float>(j) / static_cast<float>(length);
        audio[j] *= gain;
        audio[count - 1 - j] *= gain;
    }
}

// Into [-1, 1]; a NaN sample is silence rather than a full-scale click.
void clampSamples(std::vector<float> &audio) {
    for (float &sample : audio)
        sample = std::isnan(sample) ? 0.0F : std::clamp(sample, -1.0F, 1.0F);
}

} // namespace

CorvaneSynthesizer::CorvaneSynthesizer(std::shared_ptr<CorvaneModelStore> store, CorvaneVariant variant)
    : store_(std::move(store)), variant_(variant) {}

std::vector<float> CorvaneSynthesizer::synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                                  std::uint64_t noiseSeed) const {
    const std::size_t n = tokens.size();
    if (n < 1 || n > static_cast<std::size_t>(C::encoderTokens))
        throw CorvaneError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(C::encoderTokens) + ")");
    // The encoder input has a fixed width. The filler id 0 is also the blank symbol, so only the
    // mask tells real tokens from padding.
    std::vector<std::int32_t> ids(C::encoderTokens, 0);
    std::copy(tokens.begin(), tokens.end(), ids.begin());
    std::vector<float> xMask(C::encoderTokens, 0.0F);
    std::fill_n(xMask.begin(), n, 1.0F);

    const auto encoder = store_->encoder();
    const auto encoded =
        predict(*encoder, {{"tokens", multiArray(ids, {1, C::encoderTokens}, MLMultiArrayDataType::int32)},
                           {"x_mask", multiArray(xMask, {1, 1, C::encoderTokens}, MLMultiArrayDataType::float32)}});
    const int channels = C::interChannels(variant_);
    const std::int64_t priorCount = static_cast<std::int64_t>(channels) * C::encoderTokens;
    const auto means = floats(*encoded, "m_p", priorCount);
    const auto logDeviations = floats(*encoded, "logs_p", priorCount);
    // Only the first n durations are read, which keeps the padding positions out of the frame
    // total.
    const auto logw = floats(*encoded, "logw", static_cast<std::int64_t>(n));

    const auto frames = frameCounts(logw, speed);
    const std::int64_t total = saturatingSum(frames);
    if (total < 1)
        throw CorvaneError::inputProcessingFailed("predicted zero total duration");
    // Must come before the cast to int below, as a saturated total would not fit.
    if (total > C::maxFrames)
        throw tooManyFrames(logw, speed, total);

    const auto [synthesizer, bucket] = store_->synthesizer(static_cast<int>(total));
    const auto latent = drawLatent(frames, means, logDeviations, channels, bucket, noiseScale, noiseSeed);
    // Marks the real frames; the rest of the bucket is padding, and its latent is zero.
    std::vector<float> yMask(bucket, 0.0F);
    std::fill_n(yMask.begin(), total, 1.0F);
    const auto voiced =
        predict(*synthesizer, {{"z_p", multiArray(latent, {1, channels, bucket}, MLMultiArrayDataType::float32)},
                               {"y_mask", multiArray(yMask, {1, 1, bucket}, MLMultiArrayDataType::float32)}});

    auto audio = floats(*voiced, "audio");
    // Cuts off the audio made from the padding frames. A shorter output is kept at its own length.
    const auto kept = static_cast<std::size_t>(total) * C::hopLength;
    if (audio.size() > kept)
        audio.resize(kept);
    // Fading follows the trim so that it acts on the real end of the speech. Clamping comes last
    // because the fade's zero gain turns an infinite edge sample into NaN, which the clamp then
    // sets to 0.
    fadeEdges(audio);
    clampSamples(audio);
    return audio;
}

} // namespace sonvale
