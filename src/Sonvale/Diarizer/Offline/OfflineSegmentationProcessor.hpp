#pragma once

#include "Sonvale/Diarizer/Offline/SegmentationChunk.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/log/Signposter.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace sonvale {

class ANEMemoryOptimizer;
class AudioSampleSource;
struct OfflineDiarizerConfig;
namespace platform::ml {
class Model;
}

// The first offline stage: cuts the recording into overlapping windows, runs the powerset segmentation
// model over batches of up to 32 windows and turns every frame's class scores into log-probabilities and
// hard activity weights for three local speakers.
class OfflineSegmentationProcessor {
public:
    // Called on the calling thread after each window, in window order; `halt` stops further calls.
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk &)>;

    // Whether the returned output keeps every frame's log-probabilities. A caller that reads only the
    // speaker weights drops them: kept, they take about 40 KB per window for the whole recording.
    enum class LogProbabilities { kept, dropped };

    static constexpr int maxBatchWindows = 32;
    static constexpr int localSpeakers = 3;

    OfflineSegmentationProcessor();

    // Model contract: input "audio" Float32 [B, 1, chunkSize]; output [B, F, C] (or [F, C] for one window)
    // under "segments", else "log_probs", else the first array output.
    SegmentationOutput process(const AudioSampleSource &audioSource, const platform::ml::Model &segmentationModel,
                               const OfflineDiarizerConfig &config, const ChunkHandler &chunkHandler = {},
                               const platform::CancellationToken &cancellation = {},
                               LogProbabilities logProbabilities = LogProbabilities::kept) const;

    // Entry k lists the local speakers active in powerset class k.
    const std::vector<std::vector<int>> &powerset() const noexcept { return powerset_; }

private:
    void performWarmup(const platform::ml::Model &segmentationModel, std::int64_t chunkSize) const;

    AppLogger logger_;
    platform::log::Signposter signposter_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::vector<int>> powerset_;
};

} // namespace sonvale
