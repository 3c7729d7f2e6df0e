#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonvale {

// The English Nemotron streaming model's settings: built in (2240 ms chunks) or read from a model
// folder's "metadata.json", where each missing or non-integer key takes its 1120 ms fall-back.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // Throws the read or parse error unchanged, and ASRError::processingFailed("Invalid metadata.json
    // format") for a document that is not an object. A size outside the bounds of NemotronMetadataSizes
    // (which keep chunks, arrays and the chunk loop finite and every product of sizes in range) and a
    // blank id outside 32 bits are refused the same way, the message naming the key and the bound.
    static NemotronStreamingConfig load(const std::filesystem::path &metadataFile);

    // chunkMelFrames × 160.
    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }
};

} // namespace sonvale
