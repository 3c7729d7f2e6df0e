#pragma once

namespace sonvale {

// Whether the embedding stage may reuse a local speaker's previous embedding instead of running the
// embedding model again.
struct EmbeddingSkipStrategy {
    enum class Kind { maskSimilarity, none };

    Kind kind = Kind::none;
    // For maskSimilarity: reuse when the speaker's activity mask is at least this similar to the one
    // its previous embedding was made from.
    float threshold = 0;

    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    static EmbeddingSkipStrategy none() { return {Kind::none, 0}; }
};

} // namespace sonvale
