#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

// The sizes a Nemotron "metadata.json" gives the streaming engines, checked before any of them sizes an
// array, a chunk or a loop. The bounds sit far above every published model (the largest chunk is 224
// mel frames, the largest cache 24 × 70 × 1024 values) and far below what would overflow the products
// the engines form (chunk samples, mel arrays, decoder states, caches).
struct NemotronMetadataSizes {
    std::int64_t sampleRate = 0;
    std::int64_t melFeatures = 0;
    std::int64_t chunkMelFrames = 0;
    std::int64_t chunkMs = 0;
    std::int64_t preEncodeCache = 0;
    std::int64_t totalMelFrames = 0;
    std::int64_t vocabSize = 0;
    std::int64_t blankIdx = 0;
    std::int64_t encoderDim = 0;
    std::int64_t decoderHidden = 0;
    std::int64_t decoderLayers = 0;
    std::vector<std::int64_t> cacheChannelShape;
    std::vector<std::int64_t> cacheTimeShape;

    static constexpr std::int64_t maxSampleRate = 384000;
    static constexpr std::int64_t maxMelFeatures = 1024;
    static constexpr std::int64_t maxChunkMelFrames = 6000; // one minute of 10 ms frames
    static constexpr std::int64_t maxChunkMs = 60000;
    static constexpr std::int64_t maxVocabSize = 1 << 20;
    static constexpr std::int64_t maxWidth = 1 << 16; // encoder and decoder widths
    static constexpr std::int64_t maxDecoderLayers = 64;
    static constexpr std::int64_t maxCacheRank = 8;
    static constexpr std::int64_t maxCacheElements = std::int64_t{1} << 28; // 1 GiB of Float32

    struct Violation {
        std::string key; // the "metadata.json" key
        std::string reason;
    };
    // The first size outside its bounds, named by its key; none when all fit. Lower bounds: 1 for every
    // size (0 for the carried frames); the encoder input must hold at least one frame besides the
    // carried ones; the blank is a token of the vocabulary or the one just past it (0 … vocabSize).
    std::optional<Violation> firstViolation() const;
};

} // namespace sonvale
