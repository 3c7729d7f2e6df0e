/*
 * Runs a chunk of token ids through the text model and then the acoustic model. Between them the
 * predicted durations become whole frame counts, and those counts fix the length of everything
 * after: the stretched features, the noise and the audio expected back. Limits on tokens, speed
 * and frames are tested before the work they bound. Model outputs pass through one reader that
 * checks type and shape, so the later index arithmetic can rely on their sizes.
 */
#include "Sonvale/TTS/Varnel/Pipeline/VarnelSynthesizer.hpp"

#include "Sonvale/TTS/Shared/PairedGaussianNoise.hpp"
#include "Sonvale/TTS/Shared/SpeedFit.hpp"
#include "Sonvale/TTS/TtsConstants.hpp"
#include "Sonvale/TTS/Varnel/VarnelConstants.hpp"
#include "Sonvale/TTS/Varnel/VarnelError.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>

namespace sonvale {
namespace {

namespace ml = platform::ml;
namespace C = VarnelConstants;

// A count this large is already past any frame limit; holding counts below it keeps every sum exact.
constexpr float countCeiling = 2147483648.0F;

// Copies as many bytes as values holds, so the product of shape must equal the number of values: n
// ids go with {1, n}. The same holds for floatArray.
ml::MLMultiArray int32Array(std::span<const std::int32_t> values, std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::int32);
    std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
    return array;
}

ml::MLMultiArray floatArray(std::span<const float> values, std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::unique_ptr<ml::MLFeatureProvider> predict(const ml::Model &model,
                                               const std::map<std::string, ml::MLMultiArray> &inputs) {
    try {
        auto outputs = model.prediction(ml::MLDictionaryFeatureProvider(inputs));
        if (!outputs)
            throw VarnelError::predictionFailed("the model returned no outputs");
        return outputs;
    } catch (const VarnelError &) {
        // Lets the error for missing outputs through as it is; the next handler would wrap its
        // message in a second one.
        throw;
    } catch (...) {
        throw VarnelError::predictionFailed(platform::describe(std::current_exception()));
    }
}

std::string bracketed(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// A chunk that fits the frame limit at normal speed but not at a slower one fails because of the speed:
// the error names it and the slowest speed that fits (each token's frame count rounds up by at most one).
VarnelError tooManyFrames(std::span<const float> durations, float speed, std::int64_t frames) {
    // With 300 tokens of 10 frames each, speed 0.5 gives 6000 frames but normal speed 3000, within
    // the limit of 4000, so the speed is blamed. With 20 frames each, normal speed already gives
    // 6000 and the overflow error is returned. At speed 1 or above, slowness cannot be the cause.
    const auto normal = VarnelSynthesizer::frameCounts(durations, 1.0F);
    if (speed >= 1.0F || std::accumulate(normal.begin(), normal.end(), std::int64_t{0}) > C::maxFrames)
        return VarnelError::durationOverflow(frames, C::maxFrames);
    return VarnelError::inputProcessingFailed(SpeedFit::tooSlow(
        speed, frames, C::maxFrames, std::accumulate(durations.begin(), durations.end(), 0.0), durations.size()));
}

} // namespace

void VarnelSynthesizer::checkSpeed(float speed) {
    // Every comparison with NaN is false, so the negated test refuses it where speed <= 0 would
    // let it through.
    if (!(speed > 0.0F))
        throw VarnelError::inputProcessingFailed("speed must be > 0, got " + platform::formatNumber(speed));
    if (!(speed <= TtsConstants::maxSpeed))
        throw VarnelError::inputProcessingFailed("speed must be a finite number no higher than " +
                                                 platform::formatNumber(TtsConstants::maxSpeed) + ", got " +
                                                 platform::formatNumber(speed));
}

std::vector<float> VarnelSynthesizer::synthesize(std::span<const std::int32_t> inputIds, float speed,
                                                 std::uint64_t noiseSeed, const ml::Model &text,
                                                 const ml::Model &acoustic) {
    const auto n = static_cast<std::int64_t>(inputIds.size());
    if (n < C::minTokenCount || n > C::maxTokenCount)
        throw VarnelError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (3..." +
                                                 std::to_string(C::maxTokenCount) + ")");
    checkSpeed(speed);

    const auto textOutputs = predict(text, {{"input_ids", int32Array(inputIds, {1, n})}});
    const auto durations = readChannelsByTime(*textOutputs, "duration", 1, n);
    const auto prosody = readChannelsByTime(*textOutputs, "d", C::prosodyChannels, n);
    const auto textFeatures = readChannelsByTime(*textOutputs, "asr_tok", C::textChannels, n);

    const auto counts = frameCounts(durations, speed);
    const std::int64_t frames = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
    // Tested before anything is allocated by frame: at the limit of 4000 the two expanded arrays
    // hold 896,000 and 2,048,000 floats and the noise 2,400,000.
    if (frames > C::maxFrames)
        throw tooManyFrames(durations, speed, frames);

    const auto en = expand(prosody, C::prosodyChannels, counts);
    const auto asr = expand(textFeatures, C::textChannels, counts);
    // The noise has one value per output sample: 40 frames need 24,000, one second of audio.
    const std::int64_t sampleCount = C::samplesPerFrame * frames;
    std::vector<float> noise(static_cast<std::size_t>(sampleCount));
    PairedGaussianNoise(noiseSeed).fill(noise.data(), noise.size());

    const auto acousticOutputs = predict(acoustic, {{"en", floatArray(en, {1, C::prosodyChannels, frames})},
                                                    {"asr", floatArray(asr, {1, C::textChannels, frames})},
                                                    {"noise", floatArray(noise, {1, 1, sampleCount})}});
    // Asking for exactly sampleCount values makes audio of another length an error instead of a
    // clip out of step with its frames.
    return readChannelsByTime(*acousticOutputs, "audio", 1, sampleCount);
}

std::vector<std::int64_t> VarnelSynthesizer::frameCounts(std::span<const float> durations, float speed) {
    std::vector<std::int64_t> counts;
    counts.reserve(durations.size());
    for (std::size_t j = 0; j < durations.size(); ++j) {
        // At speed 2 a duration of 5 gives 2.5 and so 2 frames, 7 gives 3.5 and so 4, and 0.4
        // gives 0.2, which rounds to 0 and is raised to 1.
        const float quotient = durations[j] / speed;
        // Has to precede the cast below: NaN would pass through std::min, and converting it to an
        // integer is undefined. A very small speed can also turn a finite duration into infinity.
        if (!std::isfinite(quotient))
            throw VarnelError::predictionFailed("output 'duration' of token " + std::to_string(j) + " over speed " +
                                                platform::formatNumber(speed) + " is " +
                                                platform::formatNumber(quotient) + ", not a frame count");
        // The default rounding mode rounds ties to even: 2.5 gives 2, 3.5 gives 4.
        const float rounded = std::min(std::nearbyint(quotient), countCeiling);
        // The floor of one keeps a token whose count rounds to zero from vanishing. With 512
        // tokens held at 2^31 the sum reaches 2^40, far inside 64 bits.
        counts.push_back(std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded)));
    }
    return counts;
}

// With two channels, features 1, 2, 3, 4 and counts 2, 1, the result is 1, 1, 2, 3, 3, 4. The
// caller must supply channels times counts.size() features.
std::vector<float> VarnelSynthesizer::expand(std::span<const float> features, std::int64_t channels,
                                             std::span<const std::int64_t> counts) {
    const auto n = static_cast<std::int64_t>(counts.size());
    const std::int64_t frames = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
    std::vector<float> expanded(static_cast<std::size_t>(channels * frames));
    float *out = expanded.data();
    // fill_n returns the position after its last write, so each channel starts where the one
    // before it ended. Channels must stay the outer loop for the output to be channel-major.
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t j = 0; j < n; ++j)
            out = std::fill_n(out, counts[static_cast<std::size_t>(j)], features[static_cast<std::size_t>(c * n + j)]);
    return expanded;
}

std::vector<float> VarnelSynthesizer::readChannelsByTime(const ml::MLFeatureProvider &outputs, const std::string &name,
                                                         std::int64_t channels, std::int64_t time) {
    const auto array = outputs.multiArray(name);
    if (!array)
        throw VarnelError::predictionFailed("missing output '" + name + "'");
    if (array->dataType() != ml::MLMultiArrayDataType::float32)
        throw VarnelError::predictionFailed("output '" + name + "' is not float32");
    const auto &shape = array->shape();
    // Leading dimensions are free as long as the total fits: for 224 channels and 7 steps both [1,
    // 224, 7] and [224, 7] pass, while the transposed [1, 7, 224] has the right count but ends in
    // 224 and is refused.
    if (shape.empty() || shape.back() != time || array->count() != channels * time)
        throw VarnelError::predictionFailed("output '" + name + "' has shape " + bracketed(shape) + ", expected " +
                                            std::to_string(channels) + "\u00D7" + std::to_string(time));
    // The logical row-major order of a [..., time] array of channels × time elements is channel-major,
    // whatever strides the runtime gave it.
    std::vector<float> values(static_cast<std::size_t>(channels * time));
    array->readFloats(values);
    return values;
}

} // namespace sonvale
