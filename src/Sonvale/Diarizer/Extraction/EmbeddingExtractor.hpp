#pragma once

#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonvale::platform::ml {
class Model;
} // namespace sonvale::platform::ml

namespace sonvale {

// Runs the speaker embedding model on one chunk: the chunk's waveform together with a frame mask per
// local speaker gives one 256-value embedding (not normalized) per mask.
class EmbeddingExtractor {
public:
    static constexpr std::int64_t embeddingSize = 256;
    // The model's fixed waveform length: 10 seconds at 16 kHz.
    static constexpr std::int64_t chunkSamples = 160000;

    explicit EmbeddingExtractor(std::shared_ptr<const platform::ml::Model> embeddingModel);

    // One embedding per mask, in mask order. Audio shorter than the model's input is repeated to fill it,
    // and each mask's frames covering the real audio are repeated in step. A mask whose sum is below
    // `minActivityThreshold` is not run and yields zeros. All masks must have the same length.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>> &masks,
                                                  float minActivityThreshold) const;

    const platform::ml::Model &wespeakerModel() const noexcept { return *wespeakerModel_; }

private:
    void fillWaveformBuffer(std::span<const float> audio, platform::ml::MLMultiArray &buffer) const;
    std::vector<float> extractEmbeddingOptimized(const platform::ml::MLMultiArray &output,
                                                 std::int64_t speakerIndex) const;
    std::vector<float> embedMask(const std::vector<float> &mask, std::size_t copyFrames,
                                 const platform::ml::MLMultiArray &waveform, platform::ml::MLMultiArray &maskArray) const;

    std::shared_ptr<const platform::ml::Model> wespeakerModel_;
    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

} // namespace sonvale
