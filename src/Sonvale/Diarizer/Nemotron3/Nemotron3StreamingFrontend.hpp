#pragma once

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Chunk.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

class AudioMelSpectrogram;

// Turns audio arriving in pieces into the same chunks as the whole-recording path: each mel frame is
// computed once, over its own 512-sample span, as soon as those samples are in, and a chunk is handed
// out once its core and whole right context are computed. Samples and frames that no later chunk can
// use are dropped, so memory stays bounded by one chunk with its context.
class Nemotron3StreamingFrontend {
public:
    static constexpr int hop = 160;
    static constexpr int fftSize = 512;
    static constexpr int windowLength = 400;
    static constexpr float preemph = 0.97f;

    explicit Nemotron3StreamingFrontend(const Nemotron3Config &config);
    ~Nemotron3StreamingFrontend();
    Nemotron3StreamingFrontend(Nemotron3StreamingFrontend &&) noexcept;
    Nemotron3StreamingFrontend &operator=(Nemotron3StreamingFrontend &&) noexcept;

    // The log-mel front end both paths share, with the given pre-emphasis (0 switches it off).
    static std::unique_ptr<AudioMelSpectrogram> makeMel(float preemphasis);

    void append(std::span<const float> samples);
    // Empties the buffers (keeping their capacity) and sets every counter back to 0.
    void reset();
    // The next chunk: with `final`, also a short one at the end of the audio; without, only one whose
    // core and right context are computed. None when no chunk is ready.
    std::optional<Nemotron3Chunk> nextChunk(bool final);

    std::int64_t samplesReceived() const noexcept { return samplesReceived_; }
    std::int64_t melFramesComputed() const noexcept { return melFramesComputed_; }
    // Stream index of the first sample and of the first mel frame still held.
    std::int64_t audioStart() const noexcept { return audioStart_; }
    std::int64_t melCacheStart() const noexcept { return melCacheStart_; }
    std::size_t bufferedSamples() const noexcept { return audio_.size(); }
    std::int64_t bufferedMelFrames() const noexcept;
    // The mel frames still held, frame-major, from melCacheStart() on.
    const std::vector<float> &melCache() const noexcept { return melCache_; }

private:
    void computeMel(bool final);
    float sampleAt(std::int64_t index) const;

    Nemotron3Config config_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
    std::vector<float> scratch_;
};

} // namespace sonvale
