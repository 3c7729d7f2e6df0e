#pragma once

#include "Sonvale/Diarizer/DiarizerChunkResult.hpp"
#include "Sonvale/Diarizer/DiarizerSegment.hpp"

#include <vector>

namespace sonvale {

// What one chunk did to a timeline: the segments it completed, the tentative segments of its tentative
// frames (ordered by slot, then time), and the chunk itself.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

} // namespace sonvale
