#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvale {

// The fixed sizes of one multilingual streaming model variant and its table of language prompts, read
// from the variant's "metadata.json". Every value has a default, so a configuration made without a file
// is complete and equals the one read from an empty JSON object.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    // Reads "metadata.json". A key that is missing or of another JSON type takes its default ("chunk_ms"
    // and "total_mel_frames" default from the chunk's mel frames, "blank_idx" to the vocabulary size).
    // The read and parse errors are thrown unchanged; a document that is not an object, a size outside
    // the bounds of NemotronMetadataSizes (or a prompt count above its vocabulary bound), and a blank or
    // prompt id outside 32 bits are refused with ASRError::processingFailed naming the key.
    static NemotronMultilingualStreamingConfig load(const std::filesystem::path &metadataFile);

    // The prompt id of a language code: the code itself, then with "_" made "-", then as
    // "<lower>-<UPPER>", then its base language in lower case; the default prompt id when nothing matches.
    std::int64_t promptId(const std::optional<std::string> &languageCode) const;

    // chunkMelFrames × 160.
    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }
};

} // namespace sonvale
