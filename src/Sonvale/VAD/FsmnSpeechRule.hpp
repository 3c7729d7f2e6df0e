#pragma once

#include "Sonvale/VAD/FsmnVadSegment.hpp"

#include <span>
#include <vector>

namespace sonvale {

// The FSMN detector's fixed decision over 10 ms frames: a frame is speech when its silence probability
// is at most 0.2; a segment opens when more than 14 of the last 20 frames are speech (backed off 35
// frames), stays open while more than 15 (14 after a frame that did not count) are, closes 70 frames
// before the 80th consecutive frame that does not count, and is cut at 6,000 frames.
std::vector<FsmnVadSegment> decideFsmnSegments(std::span<const float> silenceProbabilities);

} // namespace sonvale
