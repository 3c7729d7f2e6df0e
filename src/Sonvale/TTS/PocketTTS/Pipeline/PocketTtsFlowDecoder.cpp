// The flow decoder: seeded Gaussian noise and the flow LM's hidden state in, one frame's latent out.
// The noise recipe is single-precision arithmetic in a fixed order; the library is built without fused
// multiply-adds so that a seed gives the same noise on every machine.
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/TtsConstants.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <cmath>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Draws are integers in [0, 2^24]; scaling by 2^-24 is exact in single precision.
constexpr std::uint32_t kDrawBound = (1u << 24) + 1u;
constexpr float kDrawScale = 0x1.0p-24f;
// The smallest positive subnormal: keeps the logarithm finite for a draw of 0.
constexpr float kTiny = 1.4e-45f;
// The float just below the float nearest to 2π.
constexpr float kTwoPi = 6.283185f;

} // namespace

void PocketTtsSynthesizer::checkTemperature(float temperature) {
    // The noise is scaled by sqrt(temperature): a negative or NaN value makes every sample NaN, an
    // infinite one makes them infinite or NaN, and a large one drowns the voice in noise.
    if (!(temperature >= 0 && temperature <= TtsConstants::maxTemperature))
        throw PocketTTSError::processingFailed("PocketTTS temperature must be a number from 0 to " +
                                               platform::formatNumber(TtsConstants::maxTemperature) + ", got " +
                                               platform::formatNumber(temperature));
}

std::vector<float> PocketTtsSynthesizer::requireFiniteAudio(std::vector<float> samples, float temperature) {
    if (const auto fault = FiniteAudio::describeNonFinite(samples))
        throw PocketTTSError::processingFailed("PocketTTS produced non-finite audio at temperature " +
                                               platform::formatNumber(temperature) + ": " + *fault);
    return samples;
}

std::vector<float> PocketTtsSynthesizer::flowNoise(float temperature, SeededRNG &rng) {
    const float scale = std::sqrt(temperature);
    std::vector<float> noise(static_cast<std::size_t>(PocketTtsConstants::latentDim));
    for (float &value : noise) {
        const float a = static_cast<float>(rng.nextBelow(kDrawBound)) * kDrawScale;
        const float b = static_cast<float>(rng.nextBelow(kDrawBound)) * kDrawScale;
        const float radius = std::sqrt(-2.0f * std::log(a + kTiny));
        const float angle = std::cos(kTwoPi * b);
        value = scale * (radius * angle);
    }
    return noise;
}

std::vector<float> PocketTtsSynthesizer::flowDecode(const MLMultiArray &transformerOut, float temperature,
                                                    const platform::ml::Model &model, SeededRNG &rng) {
    const std::vector<float> noise = flowNoise(temperature, rng);
    MLMultiArray flat({1, PocketTtsConstants::transformerDim}, MLMultiArrayDataType::float32);
    flat.assignFloats(
        readOutputFloats(transformerOut, PocketTtsConstants::transformerDim, "flowlm_step transformer output"));
    MLMultiArray latentInit({1, PocketTtsConstants::latentDim}, MLMultiArrayDataType::float32);
    latentInit.assignFloats(noise);
    const auto outputs = model.prediction(
        platform::ml::MLDictionaryFeatureProvider(Inputs{{"transformer_out", flat}, {"latent_init", latentInit}}));
    const auto names = outputs->featureNames();
    const std::string name = names.count("latent_final") ? "latent_final" : names.empty() ? "" : *names.begin();
    const auto latent = outputs->multiArray(name);
    if (!latent)
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    return readOutputFloats(*latent, PocketTtsConstants::latentDim, name);
}

} // namespace sonvale
