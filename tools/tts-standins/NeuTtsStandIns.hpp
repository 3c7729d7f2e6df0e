#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A NeuTTS repository as the model hub serves it: the prefill, stateful decode and codec bundles with the
// exact feature names, shapes and types the engine reads (caches of 28 layers × 4 heads × 2048 positions ×
// 128 values in half precision), a "tokenizer.json" with the special tokens and 65,536 consecutive speech
// tokens, and the four speakers' reference files.
//
// The stand-in models are chosen so that what they say can be checked:
// - the prefill writes the prompt length L into every value of its key and value caches and makes the
//   speech token of code L certain;
// - the decode model reads L back from its state "kv_k_0" and, for the token fed at position p, makes the
//   speech token of code p + 1 certain while p is below `stopFrom`, and the end token from `stopFrom` on
//   (or at once when its state was not seeded), so a prompt of L ids speaks codes L to stopFrom;
// - the codec plays 480 samples of a sine tone per code, of 100 + code Hz, each code's tone starting
//   at phase 0.
namespace sonvale::ttsstandins {

struct NeuTtsDesign {
    // Ids of the stand-in tokenizer: printable ASCII byte characters as their byte values, the special
    // tokens from 256, the speech tokens from `speechZero`.
    static constexpr std::int64_t speechZero = 1000;
    static constexpr std::int64_t endToken = 259;
    static constexpr std::int64_t vocabularySize = speechZero + 65536;
    static constexpr std::int64_t stopFrom = 200;
    static constexpr double toneAmplitude = 0.3;

    // Codes spoken for a prompt of `promptLength` ids.
    static std::int64_t codes(std::int64_t promptLength) { return stopFrom - promptLength + 1; }
    static double toneHz(std::int64_t code) { return 100.0 + static_cast<double>(code); }
};

// The stand-in tokenizer, written at the time it is needed (it lists 65,536 speech tokens).
std::string neuTtsStandInTokenizerJson();

// Writes the stand-in repository into `repoDir` (the repository's own folder).
void writeNeuTtsRepository(const std::filesystem::path &repoDir);

// Sizes of the random-weight copies. The language model has the published cache layout (28 layers, 4
// key/value heads of 128, a 2048-position context, a 768-id prefill window); assumed are a width of 512
// (the four heads), a feed-forward width of 2048 and scores over the stand-in vocabulary (66,536 ids). The
// codec is assumed to be a 1024-wide three-layer network per code projecting to its 480 samples, for up
// to 2000 codes. The random scores never choose the end token before cache position `stopFrom`; from
// there on it is certain.
struct NeuTtsRealSize {
    static constexpr std::int64_t layers = 28;
    static constexpr std::int64_t heads = 4;
    static constexpr std::int64_t headWidth = 128;
    static constexpr std::int64_t width = heads * headWidth;
    static constexpr std::int64_t feedForward = 2048;
    static constexpr std::int64_t codecWidth = 1024;
    std::int64_t stopFrom = 2046;
};

// Dense FLOPs of one prediction of each real-size model; the codec's per code.
struct NeuTtsRealSizeFlops {
    double prefill = 0;
    double decode = 0;
    double codecPerCode = 0;
};

// Writes random-weight models of the real sizes, with the stand-in tokenizer and speaker references.
NeuTtsRealSizeFlops writeNeuTtsRealSizeRepository(const std::filesystem::path &repoDir, const NeuTtsRealSize &size);

} // namespace sonvale::ttsstandins
