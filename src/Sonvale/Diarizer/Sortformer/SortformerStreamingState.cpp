/*
 * Sets up a session's memories at length zero with storage reserved from the configuration, and
 * empties them again at the end.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerStreamingState.hpp"

#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"

#include <cstddef>

namespace sonvale {

namespace {

// Zero for a negative count, which the cast would otherwise turn into an enormous reservation.
std::size_t embeddingValues(int frames) {
    return frames > 0 ? static_cast<std::size_t>(frames) * SortformerConfig::preEncoderDims : 0;
}

} // namespace

SortformerStreamingState::SortformerStreamingState(const SortformerConfig &config)
    : meanSilenceEmbedding(SortformerConfig::preEncoderDims, 0.0f) {
    spkcache.reserve(embeddingValues(config.spkcacheLen + config.spkcacheUpdatePeriod));
    fifo.reserve(embeddingValues(config.fifoLen + config.chunkLen));
}

void SortformerStreamingState::cleanup() {
    spkcache = {};
    fifo = {};
    // streamingUpdate refuses a state whose mean is empty.
    meanSilenceEmbedding = {};
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
}

} // namespace sonvale
