#pragma once

#include <cstdint>
#include <vector>

namespace sonvale {

// A stock voice as a precomputed key-value cache of the flow language model.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // Shape [2, 1, S, 16, 64], row-major: the keys of positions 0..S-1, then the values.
        std::vector<float> cache;
        // How many of the S positions the voice filled.
        std::int64_t offset = 0;
        bool operator==(const LayerCache &) const = default;
    };

    // One entry per transformer layer, from layer 0.
    std::vector<LayerCache> layers;
    // S: the positions each layer's cache holds.
    std::int64_t cacheSeqLen = 0;
    bool operator==(const PocketTtsVoiceCacheSnapshot &) const = default;
};

} // namespace sonvale
