/*
 * Computes the features of the whole recording once, in the constructor, and then copies windows
 * out of them. The constructor turns the configuration's output-frame counts into mel frames by
 * the subsampling factor; next() moves startFeat_ on by one core per chunk, so chunks overlap only
 * by their contexts.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cstddef>

namespace sonvale {

namespace {

// The front end the Sortformer models were trained with; fixed, whatever the configuration says.
AudioMelSpectrogram::FlatResult logMel(std::span<const float> audio) {
    AudioMelSpectrogram mel(16000, SortformerConfig::melFeatures, 512, 160, 400, 0.97f, 1,
                            AudioMelSpectrogram::defaultLogFloor, AudioMelSpectrogram::LogFloorMode::additive, false);
    return mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
}

} // namespace

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig &config, std::span<const float> audio) {
    config.validate();
    lc_ = config.chunkLeftContext * config.subsamplingFactor;
    rc_ = config.chunkRightContext * config.subsamplingFactor;
    chunkLen_ = config.chunkLen * config.subsamplingFactor;
    melFeatures_ = config.melFeatures;
    auto features = logMel(audio);
    featSeq_ = std::move(features.mel);
    featLength_ = static_cast<int>(features.melLength);
    featSeqLength_ = static_cast<int>(features.numFrames);
    // A core counts only with its full right context: 200 frames with rc_ 56 and chunkLen_ 48 give
    // (200 - 56) / 48 = 3. The clamp covers recordings shorter than the right context.
    numChunks_ = std::max(0, (featLength_ - rc_) / chunkLen_);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat_ = std::min(featLength_, startFeat_ + chunkLen_);
    if (startFeat_ >= endFeat_)
        return std::nullopt;
    // startFeat_ stays where it is on this path, so later calls return none as well.
    if (featLength_ < endFeat_ + rc_)
        return std::nullopt;
    Chunk chunk;
    chunk.leftOffset = std::min(startFeat_, lc_);
    const int first = startFeat_ - chunk.leftOffset;
    const int end = endFeat_ + rc_;
    const auto width = static_cast<std::size_t>(melFeatures_);
    chunk.chunkFeatures.assign(featSeq_.begin() + static_cast<std::ptrdiff_t>(first * width),
                               featSeq_.begin() + static_cast<std::ptrdiff_t>(end * width));
    // Counts from the window's first frame and stops at featSeqLength_: with first 88, end 200 and
    // featSeqLength_ 190, the length is min(112, 102) = 102.
    chunk.chunkLength = std::max(0, std::min(end - first, featSeqLength_ - startFeat_ + chunk.leftOffset));
    chunk.rightOffset = rc_;
    startFeat_ = endFeat_;
    return chunk;
}

} // namespace sonvale
