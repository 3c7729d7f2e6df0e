#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::math {
class RealFFT;
}

// The package's log-mel front end: optional pre-emphasis, zero padding of half an FFT on each side
// ("center" framing) unless the caller pre-padded, a Hann window centred in the FFT frame, the power
// spectrum of an unscaled DFT, a Slaney-style area-normalized mel filterbank and the natural logarithm
// with a small floor.
//
// Everything is precomputed at construction; a computation allocates only its output.
// An instance reuses its scratch buffers, so it serves one computation at a time and its owner keeps the
// calls apart (it holds no lock).
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    // `mel` holds nMels × numFrames values; frames melLength … numFrames − 1 are 0.0.
    struct FlatResult {
        std::vector<float> mel;
        std::int64_t melLength = 0;
        std::int64_t numFrames = 0;
    };
    // mel[0][band][frame] (a batch of one).
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;
        std::int64_t melLength = 0;
    };

    static constexpr float defaultPreemph = 0.97f;
    static constexpr float defaultLogFloor = 5.9604645e-8f; // 2^-24

    // Throws AudioMelSpectrogramError when a size is unusable: a non-positive rate, band count, FFT
    // length or hop, or a window that is empty or longer than the FFT.
    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                                 int winLength = 400, float preemph = defaultPreemph, int padTo = 1,
                                 float logFloor = defaultLogFloor, LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram &) = delete;
    AudioMelSpectrogram &operator=(const AudioMelSpectrogram &) = delete;

    int sampleRate() const noexcept { return sampleRate_; }
    int nMels() const noexcept { return nMels_; }
    int nFFT() const noexcept { return nFFT_; }
    int hopLength() const noexcept { return hopLength_; }
    int winLength() const noexcept { return winLength_; }
    int padTo() const noexcept { return padTo_; }
    float preemph() const noexcept { return preemph_; }
    float fMin() const noexcept { return 0.0f; }
    float fMax() const noexcept { return static_cast<float>(sampleRate_) * 0.5f; }
    float logFloor() const noexcept { return logFloor_; }
    LogFloorMode logFloorMode() const noexcept { return logFloorMode_; }
    bool windowPeriodic() const noexcept { return windowPeriodic_; }

    // No pre-emphasis, no padding, the window at the start of each frame: (N − winLength) / hop + 1
    // frames (truncated toward zero), none when that is not positive.
    NestedResult compute(std::span<const float> audio);
    // Centre padding, band-major output (band m of frame t at m × numFrames + t). `lastAudioSample` is the
    // sample before `audio` in the caller's stream; only the first sample's pre-emphasis uses it.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f);
    // Frame-major output (band m of frame t at t × nMels + m). With `prePadded` nothing is added and N
    // samples give (N − nFFT) / hop + 1 frames (never below 0); `expectedFrameCount` fixes the frame count,
    // frames past the signal holding the logarithm of the floor.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                     std::optional<std::int64_t> expectedFrameCount = std::nullopt);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f);
    // The same into `result`, whose buffer is reused: a caller computing many long spectrograms keeps one
    // result and pays for fresh memory once (on these machines first touches cost more than the work).
    void computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                               FlatResult &result, std::optional<std::int64_t> expectedFrameCount = std::nullopt);

    const std::vector<std::vector<float>> &getFilterbank() const noexcept { return melFilterbank_; }
    const std::vector<float> &getHannWindow() const noexcept { return hannWindow_; }

    // w[i] = 0.5 (1 − cos(2πi / D)) in single precision, D = length (periodic) or length − 1 (symmetric).
    static std::vector<float> createHannWindow(int length, bool periodic);
    // nMels triangular bands over nFFT / 2 + 1 bins between fMin and fMax on the Slaney mel scale, each
    // scaled to unit area in hertz.
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);

private:
    enum class Layout { bandMajor, frameMajor };

    // One band of the filterbank: its nonzero weights, starting at bin `firstBin`.
    struct Band {
        std::size_t firstBin = 0;
        std::vector<float> weights;

        static std::vector<Band> fromFilterbank(const std::vector<std::vector<float>> &filterbank);
        float energy(const float *power) const;
    };
    // The caller's samples as the frames see them: `pad` zeros on each side and pre-emphasis applied,
    // `lastSample` being the sample before the first.
    struct SignalView {
        std::span<const float> audio;
        std::int64_t pad = 0;
        float preemph = 0.0f;
        float lastSample = 0.0f;

        std::int64_t paddedLength() const { return static_cast<std::int64_t>(audio.size()) + 2 * pad; }
        double at(std::int64_t index) const;
    };

    FlatResult emptyResult() const;
    std::int64_t roundedUpToPadTo(std::int64_t frames) const;
    // Frames t = 0 … frameCount − 1 read `signal` from t × hop + placement and place the window at
    // `placement` inside the FFT frame; frame-major output appends each frame's bands to `out`,
    // band-major output writes into `out` as sized, rows being `bandStride` apart.
    void computeFrames(const SignalView &signal, std::int64_t frameCount, int placement, Layout layout,
                       std::vector<float> &out, std::int64_t bandStride);
    void fillFrame(const SignalView &signal, std::int64_t start, int placement);
    void takeLogarithm(float *values, std::size_t count) const;

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<Band> bands_;
    std::unique_ptr<platform::math::RealFFT> fft_;
    std::vector<double> frame_;
    std::vector<float> power_;
    std::vector<float> frameBands_;
};

} // namespace sonvale
