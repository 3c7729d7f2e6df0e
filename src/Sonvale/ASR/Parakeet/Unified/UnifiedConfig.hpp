#pragma once

#include <cstdint>
#include <string>

namespace sonvale {

// Window geometry and model constants of the unified Parakeet engines. A window is `leftFrames` of
// context, `chunkFrames` decoded with it and `rightFrames` of look-ahead; an encoder frame is
// `frameSamples` samples.
struct UnifiedConfig {
    std::int64_t leftFrames;
    std::int64_t chunkFrames;
    std::int64_t rightFrames;
    std::int64_t sampleRate;
    std::int64_t frameSamples;
    std::int64_t melFeatures;
    std::int64_t decoderLayers;
    std::int64_t decoderHidden;
    std::int64_t blankIdx;
    std::int64_t maxSymbolsPerFrame;

    // "70_13_13" for left 70, chunk 13, right 13: names the streaming encoder file.
    std::string contextSuffix() const;
    std::int64_t windowSamples() const noexcept { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    std::int64_t chunkSamples() const noexcept { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const noexcept { return rightFrames * frameSamples; }
    // Chunk plus look-ahead in whole milliseconds (rounded down).
    std::int64_t latencyMs() const noexcept { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }

    // Throws ASRError::processingFailed naming the field when a window could never advance or a size is
    // unusable: a frame count, the frame size or the sample rate that is not positive, a blank id outside
    // 32 bits, a window too long to hold, or a mel, decoder or symbol count outside its sane range.
    void validate() const;

    bool operator==(const UnifiedConfig &) const = default;
};

} // namespace sonvale
