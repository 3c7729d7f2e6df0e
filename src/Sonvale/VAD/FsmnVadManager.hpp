#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/VAD/FsmnVadModels.hpp"
#include "Sonvale/VAD/FsmnVadSegment.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sonvale {

// The FSMN voice activity detector: the feature model turns 16 kHz audio into 10 ms frames, the scorer
// gives each frame a silence probability, and a fixed rule over a 20-frame window turns them into
// speech segments. Long audio goes through in chunks of 488,320 samples that overlap by two frames.
// Detections run one at a time.
class FsmnVadManager {
public:
    static constexpr std::int64_t chunkSamples = 488320;
    static constexpr std::int64_t frameSamples = 160;
    static constexpr std::int64_t overlapFrames = 2;
    static constexpr std::int64_t featureWidth = 400;
    static constexpr std::int64_t largestBucket = 3072;

    explicit FsmnVadManager(FsmnVadModels models);
    // A manager over the models of the default store, downloaded when missing.
    static std::unique_ptr<FsmnVadManager> load(const DownloadProgressHandler &progressHandler = {});

    std::vector<FsmnVadSegment> detect(const std::filesystem::path &audioURL);
    // Samples at 16 kHz, nominally −1 … 1; segments in time order.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    const FsmnVadModels &models() const noexcept { return models_; }

private:
    struct ChunkBuffers;

    std::vector<float> silenceProbabilities(std::span<const float> audio) const;
    std::vector<float> chunkSilence(std::span<const float> chunk, ChunkBuffers &buffers) const;

    FsmnVadModels models_;
    std::mutex mutex_;
};

} // namespace sonvale
