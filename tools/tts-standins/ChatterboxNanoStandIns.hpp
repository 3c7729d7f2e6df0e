#pragma once

#include <cstdint>
#include <filesystem>

// A Chatterbox Nano repository as the model hub serves it: the prefill and decode bundles, the flow and
// vocoder bundles of both output capacities, with the exact feature names, shapes and types the engine
// reads (caches and decode state in half precision), tables of the published sizes, a voice and a
// byte-level tokenizer of one id per byte character.
//
// The stand-in models are chosen so that what they say can be checked:
// - the prefill writes the prefix length L into every value of its key and value caches and makes
//   `firstToken` certain;
// - the decode model reads L back from its state "kv_k_0" and makes certain, for the sample after the
//   token at position p, the token firstToken + (p - L + 1) while p is below `stopFrom`, and the stop token
//   from `stopFrom` on (or at once when its state was not seeded), so a text of prefix L speaks
//   stopFrom - L + 1 tokens, then three silence tokens, 960 samples each;
// - the flow model returns half its noise as the mel spectrogram;
// - the vocoder plays a sine tone of `toneHz` across its whole bucket.
namespace sonvale::ttsstandins {

struct ChatterboxNanoDesign {
    static constexpr std::int64_t condRows = 32;
    static constexpr std::int64_t promptTokens = 4;
    static constexpr std::int64_t firstToken = 1000;
    static constexpr std::int64_t stopFrom = 120;
    static constexpr double toneHz = 330.0;
    static constexpr double toneAmplitude = 0.3;

    // Speech tokens generated for a prefill of `prefix` rows (conditioning, text ids and the start row).
    static std::int64_t speechTokens(std::int64_t prefix) { return stopFrom - prefix + 1; }
};

// Writes the stand-in repository into `repoDir` (the repository's own folder).
void writeChatterboxNanoRepository(const std::filesystem::path &repoDir);

// Sizes of the random-weight copies. Prefill and decode have the published shapes (12 layers of width 768,
// 12 heads of 64, a 1536-position cache in half precision, 6563 scores); assumed are the feed-forward width
// (3072), the flow model (10 Euler steps of a two-block 512-wide network over the capacity's mel bucket)
// and the vocoder (a 1024-wide three-layer network per mel frame projecting to its 480 samples). The
// voice has `promptTokens` prompt tokens. The random scores never choose the stop token before cache
// position `stopFrom`; from there on the stop token is certain.
struct ChatterboxNanoRealSize {
    static constexpr std::int64_t layers = 12;
    static constexpr std::int64_t width = 768;
    static constexpr std::int64_t heads = 12;
    static constexpr std::int64_t headWidth = 64;
    static constexpr std::int64_t feedForward = 3072;
    static constexpr std::int64_t flowSteps = 10;
    static constexpr std::int64_t flowWidth = 512;
    static constexpr std::int64_t vocoderWidth = 1024;
    static constexpr std::int64_t promptTokens = 150;
    std::int64_t stopFrom = 1535;
};

// Dense FLOPs of one prediction of each real-size model; flow and vocoder per capacity (standard first).
struct ChatterboxNanoRealSizeFlops {
    double prefill = 0;
    double decode = 0;
    double flow[2] = {0, 0};
    double vocoder[2] = {0, 0};
};

// Writes random-weight models of the real sizes, with the stand-in tables and tokenizer and a voice of
// `ChatterboxNanoRealSize::promptTokens` prompt tokens.
ChatterboxNanoRealSizeFlops writeChatterboxNanoRealSizeRepository(const std::filesystem::path &repoDir,
                                                                  const ChatterboxNanoRealSize &size);

} // namespace sonvale::ttsstandins
