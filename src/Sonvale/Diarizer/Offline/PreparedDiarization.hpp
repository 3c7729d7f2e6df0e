#pragma once

#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"
#include "Sonvale/Diarizer/Offline/TimedEmbedding.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace sonvale {

class AudioSampleSource;

// What the first half of an offline run hands to the clustering stage: the diarized source (the same
// object, which the stage reads spans from again), every window's segmentation, the embeddings and the
// measured seconds of each part.
struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0; // the whole concurrent phase

    std::int64_t embeddingCount() const noexcept { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const noexcept { return segmentation.numChunks; }
};

} // namespace sonvale
