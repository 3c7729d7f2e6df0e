#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/math/VectorMath.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sonvale {

namespace {

using Source = KokoroAneV3NativeSource;

constexpr std::size_t kBasisValues = Source::bins * Source::frameLength;
constexpr float kVoicedThreshold = 10.0F;
constexpr float kSineAmplitude = 0.1F;
constexpr float kVoicedNoise = 0.003F;
constexpr float kUnvoicedNoise = 0.033333335F;
constexpr float kNoiseFactor = 0.01F;
// Cycles to radians. Slightly below the float nearest 2π (6.2831855); the trained vocoder saw exactly
// this constant, so it stays.
constexpr float kPhaseFactor = 6.283185F;
constexpr float kInterpolationStep = 0.0033333334F;
constexpr std::size_t kPadding = 10;
constexpr float kMagnitudeFloor = 1e-14F;
constexpr double kTwoPi = 6.283185307179586;
// Adding and taking away 1.5 × 2^52 rounds a double below 2^51 to the nearest integer with plain
// arithmetic, which vectorizes where a rounding call would not.
constexpr double kRoundingShift = 6755399441055744.0;

const char *kInvalidParameters = "Invalid native source parameters";
const char *kInvalidPitch = "Expected 1...4000 finite F0 frames";
const char *kInvalidWaveform = "Expected finite nonempty waveform";

// A JSON number narrowed to float the way a strict decoder does: a finite value beyond the float range
// is a decoding failure, not an infinity.
float decodeFloat(const nlohmann::json &value, const char *key) {
    if (!value.is_number())
        throw ::platform::JsonReadError(std::string("native-source.json: \"") + key + "\" holds a non-number");
    const double number = value.get<double>();
    if (std::isfinite(number) && std::abs(number) > static_cast<double>(std::numeric_limits<float>::max()))
        throw ::platform::JsonReadError(std::string("native-source.json: a number of \"") + key +
                                        "\" does not fit in a float");
    return static_cast<float>(number);
}

std::vector<float> decodeFloats(const nlohmann::json &object, const char *key) {
    const nlohmann::json &list = object.at(key);
    if (!list.is_array())
        throw ::platform::JsonReadError(std::string("native-source.json: \"") + key + "\" is not a list");
    std::vector<float> values;
    values.reserve(list.size());
    for (const auto &value : list)
        values.push_back(decodeFloat(value, key));
    return values;
}

Source::Parameters decodeParameters(const std::filesystem::path &file) {
    const nlohmann::json object = ::platform::readJsonFile(file);
    if (!object.is_object())
        throw ::platform::JsonReadError("native-source.json: not a JSON object");
    Source::Parameters parameters;
    parameters.linearWeights = decodeFloats(object, "linear_weights");
    parameters.linearBias = decodeFloat(object.at("linear_bias"), "linear_bias");
    parameters.realBasis = decodeFloats(object, "real_basis");
    parameters.imagBasis = decodeFloats(object, "imag_basis");
    return parameters;
}

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

// The phase at the centre of each pitch value for harmonics 1 to 9 (row k - 1), in radians and never
// wrapped. Each value's increment is summed 300 times in single precision, as the trained upsampler did,
// and the running sum over values is kept in double precision.
std::vector<float> framePhases(std::span<const float> f0) {
    const std::size_t count = f0.size();
    std::vector<float> phases(Source::harmonics * count);
    std::array<double, Source::harmonics> running{};
    for (std::size_t l = 0; l < count; ++l) {
        std::array<float, Source::harmonics> increment, sum{};
        for (std::size_t k = 0; k < Source::harmonics; ++k)
            increment[k] = (f0[l] * static_cast<float>(k + 1)) / static_cast<float>(Source::sampleRate);
        // The harmonics are independent chains, so the sequential sums of all nine advance together.
        for (std::size_t step = 0; step < Source::samplesPerPitchValue; ++step)
            for (std::size_t k = 0; k < Source::harmonics; ++k)
                sum[k] += increment[k];
        for (std::size_t k = 0; k < Source::harmonics; ++k) {
            running[k] += static_cast<double>(sum[k] / static_cast<float>(Source::samplesPerPitchValue));
            phases[k * count + l] =
                static_cast<float>(running[k]) * kPhaseFactor * static_cast<float>(Source::samplesPerPitchValue);
        }
    }
    return phases;
}

// Where the samples of one pitch value fall between the values: linear interpolation by 300 with
// half-sample alignment, clamped at both ends (so the first and last 150 samples hold the edge phases).
struct BlockInterpolation {
    std::array<std::uint32_t, Source::samplesPerPitchValue> lower, upper;
    std::array<float, Source::samplesPerPitchValue> fraction;

    BlockInterpolation(std::size_t block, std::size_t pitchValues) {
        const auto last = static_cast<std::uint32_t>(pitchValues - 1);
        for (std::size_t j = 0; j < Source::samplesPerPitchValue; ++j) {
            const std::size_t m = block * Source::samplesPerPitchValue + j;
            float position = (static_cast<float>(m) + 0.5F) * kInterpolationStep - 0.5F;
            position = std::max(std::min(position, static_cast<float>(last)), 0.0F);
            lower[j] = static_cast<std::uint32_t>(position);
            upper[j] = std::min(lower[j] + 1, last);
            fraction[j] = position - static_cast<float>(lower[j]);
        }
    }
};

} // namespace

void KokoroAneV3NativeSource::Parameters::validate() const {
    if (linearWeights.size() != harmonics || realBasis.size() != kBasisValues || imagBasis.size() != kBasisValues ||
        !std::isfinite(linearBias) || !allFinite(linearWeights) || !allFinite(realBasis) || !allFinite(imagBasis))
        throw KokoroAneV3Error::invalidInput(kInvalidParameters);
}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(const std::filesystem::path &parametersFile)
    : KokoroAneV3NativeSource(decodeParameters(parametersFile)) {}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    parameters_.validate();
}

std::vector<float> KokoroAneV3NativeSource::waveform(std::span<const float> f0) const {
    if (f0.empty() || f0.size() > maxPitchValues || !allFinite(f0))
        throw KokoroAneV3Error::invalidInput(kInvalidPitch);
    const std::size_t count = f0.size();
    const std::vector<float> phases = framePhases(f0);

    // One pitch value's 300 samples at a time, all nine harmonics, so the work stays in the cache.
    std::vector<float> accumulator(count * samplesPerPitchValue, parameters_.linearBias);
    std::array<float, samplesPerPitchValue> sine;
    for (std::size_t u = 0; u < count; ++u) {
        const BlockInterpolation at(u, count);
        // Voicing switches at the block borders; the phase runs on smoothly across them.
        const float voiced = f0[u] > kVoicedThreshold ? 1.0F : 0.0F;
        const float noise = (voiced * kVoicedNoise + (1.0F - voiced) * kUnvoicedNoise) * kNoiseFactor;
        float *block = accumulator.data() + u * samplesPerPitchValue;
        for (std::size_t k = 0; k < harmonics; ++k) {
            const float *row = phases.data() + k * count;
            for (std::size_t j = 0; j < samplesPerPitchValue; ++j) {
                const float phase = (1.0F - at.fraction[j]) * row[at.lower[j]] + at.fraction[j] * row[at.upper[j]];
                // The unwrapped phase reaches millions of radians, where the vector sine falls back to
                // one element at a time; taking whole turns off in double precision first keeps it fast
                // and costs far less than the float phase's own rounding.
                const double turns = (static_cast<double>(phase) / kTwoPi + kRoundingShift) - kRoundingShift;
                sine[j] = static_cast<float>(static_cast<double>(phase) - turns * kTwoPi);
            }
            platform::math::vectorSin(sine.data(), sine.data(), samplesPerPitchValue);
            const float weight = parameters_.linearWeights[k];
            for (std::size_t j = 0; j < samplesPerPitchValue; ++j)
                block[j] += weight * (noise + voiced * (sine[j] * kSineAmplitude));
        }
    }
    platform::math::vectorTanh(accumulator.data(), accumulator.data(), accumulator.size());
    return accumulator;
}

std::vector<float> KokoroAneV3NativeSource::spectrum(std::span<const float> waveform) const {
    if (waveform.empty() || !allFinite(waveform))
        throw KokoroAneV3Error::invalidInput(kInvalidWaveform);
    const std::size_t samples = waveform.size();
    const std::size_t frames = frameCount(samples);

    // Frame n as row n: the 20 samples from 5n on of the waveform padded by 10 copies of its first
    // sample before and of its last after (the edges repeat, not reflect).
    const auto last = static_cast<std::ptrdiff_t>(samples - 1);
    // Scratch kept per thread: for a long utterance it is tens of megabytes, and fresh memory would cost
    // a page fault for every 4 KB of it on every call.
    thread_local std::vector<float> frameRows, squared;
    frameRows.resize(frames * frameLength);
    squared.resize(frames);
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t i = 0; i < frameLength; ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(n * hop + i) - static_cast<std::ptrdiff_t>(kPadding);
            frameRows[n * frameLength + i] =
                waveform[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at, 0, last))];
        }

    std::vector<float> basis(parameters_.realBasis);
    basis.insert(basis.end(), parameters_.imagBasis.begin(), parameters_.imagBasis.end());
    const auto frameCount64 = static_cast<std::int64_t>(frames);
    // Rows 0 to 10: real parts of bins 0 to 10; rows 11 to 21: their imaginary parts.
    std::vector<float> features(rows * frames);
    platform::math::multiply(static_cast<std::int64_t>(rows), frameCount64, static_cast<std::int64_t>(frameLength),
                             {basis.data(), static_cast<std::int64_t>(frameLength), false},
                             {frameRows.data(), static_cast<std::int64_t>(frameLength), true}, features.data(),
                             frameCount64);

    for (std::size_t b = 0; b < bins; ++b) {
        float *re = features.data() + b * frames;
        float *im = features.data() + (bins + b) * frames;
        // The DC and Nyquist bins of a real signal have no imaginary part; whatever the basis leaves
        // there is rounding, so their phase is exactly 0 or π.
        if (b == 0 || b == bins - 1)
            std::fill_n(im, frames, 0.0F);
        for (std::size_t n = 0; n < frames; ++n)
            squared[n] = (im[n] * im[n] + re[n] * re[n]) + kMagnitudeFloor;
        platform::math::vectorAtan2(im, re, im, frames);
        platform::math::vectorSqrt(squared.data(), re, frames);
    }
    return features;
}

} // namespace sonvale
