#pragma once

#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonvale/Diarizer/Sortformer/SpeakerCacheScoring.hpp"
#include "Sonvale/Diarizer/Sortformer/StreamingUpdateResult.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <span>
#include <vector>

namespace sonvale {

struct SortformerStreamingState;

// Turns one streaming Sortformer run into the chunk's confirmed and tentative speaker probabilities
// and maintains the caller's memories: the core embeddings join the FIFO, full blocks of FIFO frames move
// into the speaker cache, and a cache past its capacity is compressed back to it (SpeakerCacheScoring).
class SortformerStateUpdater {
public:
    // Throws SortformerError::configurationError for a configuration that validate() refuses.
    explicit SortformerStateUpdater(SortformerConfig config);

    const SortformerConfig &config() const noexcept { return config_; }

    // `chunk` holds the chunk's embeddings (left context, core, right context), `preds` the model's whole
    // prediction output (cache frames, FIFO frames, then the chunk's frames). Throws
    // SortformerError::insufficientPredsLength or insufficientChunkLength, leaving the state as it was
    // apart from the FIFO's refreshed probabilities.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState &state, std::span<const float> chunk,
                                          std::span<const float> preds, int leftContext, int rightContext) const;

    // Folds each silent frame (summed probabilities below the silence threshold) into the running mean
    // silence embedding.
    void updateSilenceProfile(SortformerStreamingState &state, std::span<const float> embs,
                              std::span<const float> preds, int frameCount) const;
    // Cuts a cache longer than spkcacheLen back to it; does nothing before the cache has probabilities.
    void compressSpkcache(SortformerStreamingState &state) const;

    static std::vector<float> applySigmoid(std::span<const float> logits);

private:
    SortformerConfig config_;
    SpeakerCacheScoring scoring_;
    AppLogger logger_;
};

} // namespace sonvale
