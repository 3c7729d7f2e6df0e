#pragma once

#include "Sonvale/Diarizer/Core/DiarizationResult.hpp"
#include "Sonvale/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/SpanEmbedder.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <vector>

namespace sonvale {

struct SegmentationOutput;

// The last step of an offline diarization run: lays every window's local-speaker activity onto one
// global frame grid, decides per frame how many speakers talk and which clusters they are, and turns
// runs of frames into merged, sanitized speaker turns labelled "S<cluster + 1>". A fresh value is made
// per run; it keeps nothing between calls.
class OfflineReconstruction {
public:
    explicit OfflineReconstruction(OfflineDiarizerConfig config);
    OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger);

    // The turns of the run sorted by start. hardClusters holds one row per window and one cluster index
    // per local speaker (negative for none); centroids are indexed by cluster. The span embedder is only
    // used when zero-vote re-embedding is enabled. Degenerate input gives fewer or no turns, never an error.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput &segmentation,
                                                   const std::vector<std::vector<int>> &hardClusters,
                                                   const std::vector<std::vector<double>> &centroids,
                                                   const SpanEmbedder &spanEmbedder = {}) const;

    // One mean embedding per speaker label of the turns.
    static DiarizationResult::SpeakerDatabase buildSpeakerDatabase(const std::vector<TimedSpeakerSegment> &segments);

    const OfflineDiarizerConfig &config() const noexcept { return config_; }

private:
    void applyZeroVoteReembed(std::vector<std::vector<int>> &perFrameClusters,
                              const std::vector<int> &speakerCountPerFrame,
                              const std::vector<std::vector<double>> &activationSums, double frameDuration,
                              const std::vector<std::vector<double>> &centroids,
                              const SpanEmbedder &spanEmbedder) const;
    static std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                          double gapThreshold);
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment> &segments) const;
    void logSpeakerCountHistogram(const std::vector<int> &speakerCountPerFrame,
                                  const std::vector<double> &coverCounts) const;

    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

} // namespace sonvale
