#pragma once

#include <cstdint>
#include <filesystem>

// A multilingual Chatterbox repository as the model hub serves it: the four model bundles with the
// exact feature names, shapes and types the engine reads (caches and decode state in half precision),
// tables of the model's sizes, a voice and a tokenizer of one id per letter.
//
// The stand-in models are chosen so that what they say can be checked:
// - the prefill writes the prefix length into every value of its key and value caches and makes
//   `firstToken` certain;
// - the decode model reads the prefix length P back from its state "kv_k_0" (a state that was not seeded
//   reads 0) and makes certain, for the sample after the token at position p, the token
//   firstToken + (p - P + 1) while that is below firstToken + P / 4, and `repeatedToken` afterwards:
//   after P / 4 distinct tokens the repeated token comes twice, which makes the analyzer force the end,
//   so a text of prefix P speaks P / 4 + 2 tokens, 960 samples each;
// - the flow model returns half its noise as the mel spectrogram;
// - the vocoder plays a sine tone of `toneHz` across its whole bucket.
namespace sonvale::ttsstandins {

struct ChatterboxDesign {
    static constexpr std::int64_t condRows = 34;
    static constexpr std::int64_t promptTokens = 4;
    static constexpr std::int64_t firstToken = 1000;
    static constexpr std::int64_t repeatedToken = 999;
    static constexpr double toneHz = 220.0;
    static constexpr double toneAmplitude = 0.3;

    static std::int64_t speechTokens(std::int64_t prefix) { return prefix / 4 + 2; }
};

// Writes the stand-in repository into `repoDir` (the repository's own folder).
void writeChatterboxRepository(const std::filesystem::path &repoDir);

// Sizes of the random-weight copies. Prefill and decode have the published shapes (30 layers of width
// 1024, 16 heads of 64, a 1024-position cache in half precision, 8194 logits); assumed are the
// feed-forward width (4096), the flow model (10 Euler steps of a two-block 512-wide network over the
// 1000-frame bucket) and the vocoder (a 1024-wide three-layer network per mel frame projecting to its 480
// samples). The decode model has no end of speech of its own: from cache position `repeatFrom` on it
// makes one token certain, so the analyzer ends the speech two tokens later.
struct ChatterboxRealSize {
    static constexpr std::int64_t layers = 30;
    static constexpr std::int64_t width = 1024;
    static constexpr std::int64_t heads = 16;
    static constexpr std::int64_t headWidth = 64;
    static constexpr std::int64_t feedForward = 4096;
    static constexpr std::int64_t flowSteps = 10;
    static constexpr std::int64_t flowWidth = 512;
    static constexpr std::int64_t vocoderWidth = 1024;
    std::int64_t repeatFrom = 1023;
};

// Dense FLOPs of one prediction of each real-size model.
struct ChatterboxRealSizeFlops {
    double prefill = 0;
    double decode = 0;
    double flow = 0;
    double vocoder = 0;
};

// Writes random-weight models of the real sizes, with the stand-in tables, voice and tokenizer.
ChatterboxRealSizeFlops writeChatterboxRealSizeRepository(const std::filesystem::path &repoDir,
                                                          const ChatterboxRealSize &size);

} // namespace sonvale::ttsstandins
