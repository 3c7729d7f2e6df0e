#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace sonvale {

// The harmonic excitation of the v3 vocoder and its short-time spectrum, computed on the processor:
// a pitch curve (Hz, one value per 300 samples at 24 kHz) becomes nine merged harmonics squashed by
// tanh, and that waveform becomes 22 rows of magnitudes and phases of a 20-point transform with a hop of
// 5 samples, which the source generator reads as "har". Nothing is random: one pitch curve always gives
// the same features. Immutable, so both operations may run on any thread.
class KokoroAneV3NativeSource {
public:
    // The side file "native-source.json": the harmonic merge layer and the analysis basis (any window is
    // part of the basis).
    struct Parameters {
        std::vector<float> linearWeights; // harmonics 1 to 9
        float linearBias = 0;
        std::vector<float> realBasis; // 11 bins × 20 frame positions, bin after bin
        std::vector<float> imagBasis; // laid out like realBasis

        // Throws KokoroAneV3Error::invalidInput("Invalid native source parameters") unless there are 9
        // weights, 220 values per basis and every number is finite.
        void validate() const;
    };

    static constexpr int sampleRate = 24000;
    static constexpr std::size_t samplesPerPitchValue = 300;
    static constexpr std::size_t harmonics = 9;
    static constexpr std::size_t frameLength = 20;
    static constexpr std::size_t hop = 5;
    static constexpr std::size_t bins = 11;
    static constexpr std::size_t rows = 2 * bins;
    static constexpr std::size_t maxPitchValues = 4000;

    // Reads and checks the file. A missing file, text that is not JSON or lacks a key, or a number out of
    // float range fail with the reader's error; a wrong count or a non-finite value with invalidInput.
    explicit KokoroAneV3NativeSource(const std::filesystem::path &parametersFile);
    explicit KokoroAneV3NativeSource(Parameters parameters);

    const Parameters &parameters() const noexcept { return parameters_; }

    // 300 samples per pitch value, each in [-1, 1]. Throws invalidInput("Expected 1...4000 finite F0
    // frames") for an empty or longer curve or a non-finite value.
    std::vector<float> waveform(std::span<const float> f0) const;

    // 22 rows of floor(N / 5) + 1 frames: the magnitudes of bins 0 to 10, then their phases. Throws
    // invalidInput("Expected finite nonempty waveform") for no samples or a non-finite one.
    std::vector<float> spectrum(std::span<const float> waveform) const;

    // Frames of the spectrum of `samples` samples.
    static std::size_t frameCount(std::size_t samples) noexcept { return samples / hop + 1; }

private:
    Parameters parameters_;
};

} // namespace sonvale
