/*
 * Slices a recording's mel features into zero-padded chunks of one fixed size, moving the start by
 * one core per call. Sizes are turned from encoder to mel frames once, in the constructor.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace sonvale {

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config &config, std::vector<float> featSeq,
                                               int featLength, int featSeqLength)
    : lcMel_(config.chunkLeftContext * Nemotron3Config::subsamplingFactor),
      rcMel_(config.chunkRightContext * Nemotron3Config::subsamplingFactor),
      coreMel_(config.chunkLen * Nemotron3Config::subsamplingFactor), melFeatures_(Nemotron3Config::melFeatures),
      capacityMel_(config.chunkMelFrames()), featSeq_(std::move(featSeq)), featLength_(featLength),
      featSeqLength_(featSeqLength) {
    // Frames the array does not hold cannot be read, whatever the lengths claim.
    const int held = static_cast<int>(featSeq_.size() / static_cast<std::size_t>(melFeatures_));
    // Order matters: the valid length is bounded by the total, which must itself be bounded first.
    featSeqLength_ = std::clamp(featSeqLength_, 0, held);
    featLength_ = std::clamp(featLength_, 0, featSeqLength_);
}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    if (startFeat_ >= featLength_)
        return std::nullopt;
    const int coreEnd = std::min(featLength_, startFeat_ + coreMel_);
    // With a core of 72, right context of 32 and 100 valid frames, the first chunk has core 0–72,
    // right 28 and length 100. The second has core 72–100, right 0 and length 28.
    const int left = std::min(lcMel_, startFeat_);
    const int right = std::min(featLength_ - coreEnd, rcMel_);
    const int first = startFeat_ - left;
    const int frames = std::min(coreEnd + right - first, capacityMel_);

    Nemotron3Chunk chunk;
    // Full capacity is allocated even for a short chunk; what the copy does not reach stays zero.
    chunk.features.assign(static_cast<std::size_t>(capacityMel_) * static_cast<std::size_t>(melFeatures_), 0.0f);
    const auto from = featSeq_.begin() + static_cast<std::ptrdiff_t>(first) * melFeatures_;
    std::copy(from, from + static_cast<std::ptrdiff_t>(frames) * melFeatures_, chunk.features.begin());
    chunk.length = std::max(std::min(coreEnd + right - first, featSeqLength_ - startFeat_ + left), 0);
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    // Moves by the core alone, so the right context is read again as part of the next core.
    startFeat_ = coreEnd;
    return chunk;
}

} // namespace sonvale
