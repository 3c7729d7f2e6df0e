#include "Sonvale/TTS/Shared/AudioPostProcessor.hpp"

#include "Sonvale/TTS/Shared/TTSError.hpp"
#include "platform/core/NumberFormat.hpp"

#include <cmath>
#include <string>

namespace sonvale::AudioPostProcessor {
namespace {

// 2π rounded to float, so that every coefficient is computed in float from the start.
constexpr float kTwoPi = 6.2831855F;

constexpr float kRumbleCutoffHz = 80.0F;
constexpr float kDeEssShelfHz = 6000.0F;
constexpr float kSmoothingCutoffHz = 10000.0F;

float timeConstant(float cutoffHz) {
    return 1.0F / (kTwoPi * cutoffHz);
}

void requirePositiveFinite(const char *name, float value) {
    if (!(std::isfinite(value) && value > 0.0F))
        throw TTSError::processingFailed(std::string(name) + " must be a positive finite number, got " +
                                         platform::formatNumber(value));
}

// A thousandfold cut or boost. Past it a cut is no different from removing the band, a boost drives any
// speech far past full scale, and the shelf's coefficients, which hold A² = 10^(gain / 20), leave float
// range (+800 dB makes every sample NaN).
constexpr float kLargestShelfGainDb = 60.0F;

// The lowest shelf frequency is the rate divided by this. As w0 shrinks, cos w0 loses its digits in float:
// at a thousandth of the rate a -60 dB shelf is already off by 1.6 % of full scale near 0 Hz, and far below
// it the poles land on or outside the unit circle and the output grows to 10^4..10^8 times the input. Here
// the float filter stays within 0.4 % of the exact one at every gain taken.
constexpr float kLowestShelfDivisor = 500.0F;

void requireShelfGain(float reductionDb) {
    if (!(std::fabs(reductionDb) <= kLargestShelfGainDb))
        throw TTSError::processingFailed(
            "shelf gain must be a number of decibels from " + platform::formatNumber(-kLargestShelfGainDb) + " to " +
            platform::formatNumber(kLargestShelfGainDb) + ", got " + platform::formatNumber(reductionDb));
}

void requireRates(float sampleRate, float cutoffHz) {
    requirePositiveFinite("sample rate", sampleRate);
    requirePositiveFinite("filter frequency", cutoffHz);
}

void requireShelf(float sampleRate, float cutoffHz, float reductionDb) {
    requireRates(sampleRate, cutoffHz);
    const float lowest = sampleRate / kLowestShelfDivisor;
    if (cutoffHz < lowest)
        throw TTSError::processingFailed("shelf frequency must be at least " + platform::formatNumber(lowest) +
                                         " Hz (the sample rate over 500), got " + platform::formatNumber(cutoffHz));
    requireShelfGain(reductionDb);
}

} // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    // Checked before the first filter, so a refused call leaves every sample as it was.
    requirePositiveFinite("sample rate", sampleRate);
    const bool deEssing = deEssAmount < 0.0F;
    if (deEssing)
        requireShelf(sampleRate, kDeEssShelfHz, deEssAmount);
    removeRumble(samples, sampleRate, kRumbleCutoffHz);
    if (deEssing)
        deEss(samples, sampleRate, kDeEssShelfHz, deEssAmount);
    if (smoothing)
        smoothHighFrequencies(samples, sampleRate, kSmoothingCutoffHz);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    requireRates(sampleRate, cutoffHz);
    if (samples.size() < 2)
        return;
    const float rc = timeConstant(cutoffHz);
    const float dt = 1.0F / sampleRate;
    const float a = rc / (rc + dt);
    float previousInput = samples[0];
    float previousOutput = 0.0F;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = a * (previousOutput + x - previousInput);
        samples[i] = y;
        previousInput = x;
        previousOutput = y;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    requireShelf(sampleRate, cutoffHz, reductionDb);
    // At half the rate the shelf's poles sit on the unit circle, above it outside: the output grows
    // without bound. There is no band above half the rate to shape, so the shelf is skipped.
    if (samples.size() < 3 || cutoffHz >= 0.5F * sampleRate)
        return;
    const float A = std::pow(10.0F, reductionDb / 40.0F);
    const float w0 = kTwoPi * cutoffHz / sampleRate;
    const float c = std::cos(w0);
    const float s = std::sin(w0);
    const float alpha = s / 1.414F;
    const float k = 2.0F * std::sqrt(A) * alpha;

    const float a0 = (A + 1.0F) - (A - 1.0F) * c + k;
    const float b0 = A * ((A + 1.0F) + (A - 1.0F) * c + k) / a0;
    const float b1 = -2.0F * A * ((A - 1.0F) + (A + 1.0F) * c) / a0;
    const float b2 = A * ((A + 1.0F) + (A - 1.0F) * c - k) / a0;
    const float a1 = 2.0F * ((A - 1.0F) - (A + 1.0F) * c) / a0;
    const float a2 = ((A + 1.0F) - (A - 1.0F) * c - k) / a0;

    // Transposed direct form II: two state values, both starting at rest.
    float z1 = 0.0F;
    float z2 = 0.0F;
    for (auto &sample : samples) {
        const float x = sample;
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        sample = y;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    requireRates(sampleRate, cutoffHz);
    if (samples.size() < 2)
        return;
    const float rc = timeConstant(cutoffHz);
    const float dt = 1.0F / sampleRate;
    const float a = dt / (rc + dt);
    float output = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        output = (1.0F - a) * output + a * samples[i];
        samples[i] = output;
    }
}

} // namespace sonvale::AudioPostProcessor
