#pragma once

#include "Sonvale/Diarizer/Nemotron3/Nemotron3ChunkResult.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonvale/Diarizer/Sortformer/SpeakerCacheScoring.hpp"

#include <span>
#include <vector>

namespace sonvale {

struct Nemotron3StreamingState;

// After each model run: takes the chunk's 10 ms core probabilities and maintains the caller's memories.
// The valid core frames join the FIFO; a FIFO past its capacity moves a block of its oldest frames into
// the speaker cache, and a cache that would pass its capacity is compressed back to it
// (SpeakerCacheScoring), disabled positions taking the model's learned silence embedding.
class Nemotron3StateUpdater {
public:
    // Throws Nemotron3Error::invalidState for a configuration that validate() refuses, or a silence
    // embedding that is not preEncoderDims values.
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    const Nemotron3Config &config() const noexcept { return config_; }

    // `chunkEmbeddings` holds chunkEncFrames frames; `predictions` and `highResPredictions` are the model's
    // whole outputs (cache, FIFO, then chunk frames; upsampleFactor rows per frame at 10 ms) at the sizes
    // of the configuration, which the model set checks. `lc` and `rc` are the chunk's contexts in encoder
    // frames. The state is changed in place.
    Nemotron3ChunkResult update(Nemotron3StreamingState &state, std::span<const float> chunkEmbeddings,
                                int chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, int lc, int rc) const;

    using Compressed = SpeakerCacheScoring::Compressed;
    // spkcacheLen frames chosen from `frameCount` (> spkcacheLen) frames of embeddings and probabilities.
    Compressed compressSpkcache(std::span<const float> embs, std::span<const float> preds, int frameCount) const;

    const SpeakerCacheScoring &scoring() const noexcept { return scoring_; }

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
    SpeakerCacheScoring scoring_;
};

} // namespace sonvale
