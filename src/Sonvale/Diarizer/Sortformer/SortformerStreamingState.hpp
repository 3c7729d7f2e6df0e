#pragma once

#include <optional>
#include <vector>

namespace sonvale {

struct SortformerConfig;

// The memories a streaming Sortformer session carries from chunk to chunk: the speaker cache of
// long-term pre-encoder embeddings, the FIFO of the most recent ones (both frame after frame,
// `preEncoderDims` values each) with their speaker probabilities, and the running mean of the
// embeddings of silent frames.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    int spkcacheLength = 0;
    // Absent until the cache first overflows; afterwards the probabilities travel with the frames.
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    int fifoLength = 0;
    // Absent until the FIFO first holds frames; refreshed from every model run.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int silenceFrameCount = 0;

    SortformerStreamingState() = default;
    // Empty memories with room for a whole session, so that appending never reallocates.
    explicit SortformerStreamingState(const SortformerConfig &config);

    // Releases every array; the state must be rebuilt from a configuration before the next update.
    void cleanup();
};

} // namespace sonvale
