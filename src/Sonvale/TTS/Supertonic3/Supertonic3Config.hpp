#pragma once

#include <string>
#include <string_view>

namespace sonvale {

// The model configuration, the repository's "tts.json":
//   {"ae": {"sample_rate", "base_chunk_size"}, "ttl": {"chunk_compress_factor", "latent_dim"}}
// All four numbers are required integers (an integral JSON number such as 44100.0 counts); other keys are
// ignored. The numbers size every buffer of a synthesis, so a value that is not positive, a sample rate
// above 192 kHz or another number above 4096 does not decode either.
struct Supertonic3Config {
    struct AEConfig {
        int sampleRate = 0;
        int baseChunkSize = 0;
        bool operator==(const AEConfig &) const = default;
    };
    struct TTLConfig {
        int chunkCompressFactor = 0;
        int latentDim = 0;
        bool operator==(const TTLConfig &) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;
    bool operator==(const Supertonic3Config &) const = default;

    // {44100, 512} and {6, 24}.
    static Supertonic3Config defaults();
    // Throws std::runtime_error describing the first key that is missing or not a fitting integer, or the
    // JSON syntax error.
    static Supertonic3Config decode(std::string_view json);
    std::string encode() const;
};

} // namespace sonvale
