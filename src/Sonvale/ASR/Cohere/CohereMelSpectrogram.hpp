#pragma once

#include <cstddef>
#include <vector>

namespace sonvale {

// The Cohere recognizer's log-mel front end: pre-emphasis, zero centre padding, a Hann-windowed power
// spectrum per hop, an area-normalised Slaney filterbank, a guarded natural log and per-row mean and
// variance normalisation over the frames that carry audio. Built once, then read-only: any number of
// threads may call `compute` on one extractor at the same time.
class CohereMelSpectrogram {
public:
    struct Config {
        // Refuses a hop below 1 and a negative window length or mel count (`CohereAsrError.invalidInput`).
        Config(int sampleRate, int winLength, int hopLength, int nMels, float fMin, float fMax, float preemph,
               float magPower, float logZeroGuard, float cmvnEpsilon);

        // The settings the model was trained with: 16 kHz, hop 160, 128 mels over 0 … 8000 Hz, pre-emphasis
        // 0.97, and for the four the model constants leave open a 25 ms (400-sample) window padded to a
        // 512-point FFT, the power spectrum (magnitude squared), a log guard of 2^-24 and a normalisation
        // epsilon of 1e-5.
        static Config modelPreset();

        // Throws `CohereAsrError.invalidInput` for the settings the constructor refuses.
        void validate() const;

        int sampleRate;
        int winLength;
        int hopLength;
        int nMels;
        float fMin;
        float fMax;
        float preemph;
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;
    };

    struct Output {
        std::vector<std::vector<float>> mel; // nMels rows of frames
        int validFrames = 0;                 // leading frames that carry audio
    };

    struct FixedLength {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };

    // Builds the window and filterbank and checks that an FFT of the padded size can be made
    // (`CohereAsrError.invalidInput` otherwise).
    explicit CohereMelSpectrogram(const Config &config);

    const Config &config() const noexcept { return config_; }
    int nFFT() const noexcept { return nFFT_; }

    Output compute(const std::vector<float> &audio) const;
    int validFrameCount(long long samples) const noexcept;

    // Every row cut to, or zero-extended to, `fixedFrames` frames; featureLength = min(fixed, valid).
    static FixedLength padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);

    // The area-normalised Slaney filterbank: nMels rows of nFFT/2 + 1 weights.
    static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

private:
    // The non-zero run of one filter row, for a sparse product with the spectrum.
    struct FilterSpan {
        std::size_t first = 0;
        std::vector<float> weights;
    };

    void spectrogramInto(const std::vector<float> &padded, std::size_t frames,
                         std::vector<std::vector<float>> &mel) const;

    Config config_;
    int nFFT_;
    std::vector<float> paddedWindow_;
    std::vector<FilterSpan> filters_;
};

} // namespace sonvale
