#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A PocketTTS repository as the model hub serves it ("v2.1/english/…" and "mimi_encoderv2.mlmodelc"),
// with the exact folder names, tensor names and shapes the engine reads, for the gpu placement and, in
// "pocket_state.mlmodelc", for the stateful one.
//
// The stand-in models are chosen so that what they say can be checked:
// - the conditioner writes nothing into the caches and moves every position counter on by its tokens;
// - the flow language model moves the counters on by one and raises its end-of-speech logit once the
//   cache position reaches `endOfSpeechPosition`, so a chunk that starts generating at position p
//   ends speech at step endOfSpeechPosition - p: its frame count follows from its token count;
// - the flow decoder returns its noise, so at temperature 0 every latent is zero;
// - the stateful model's two functions do the same: "prefill" moves the position on by its tokens and
//   "generate" returns its noise with the flow language model's end-of-speech logit;
// - the Mimi decoder counts its frames in the state "attn0_offset" and plays, for frame k, a sine tone of
//   `toneHz(k)` (a whole number of periods per frame) plus a twentieth of the latent's first value;
// - the Mimi encoder turns each 80 ms of a recording into one row of 1024 copies of its mean.
namespace sonvale::ttsstandins {

struct PocketTtsDesign {
    static constexpr std::int64_t endOfSpeechPosition = 64;
    // Cache positions of the stock voice "alba".
    static constexpr std::int64_t voicePositions = 8;
    static constexpr double toneAmplitude = 0.3;
    static constexpr double latentGain = 0.05;
    static constexpr std::int64_t frameSamples = 1920;
    static constexpr double sampleRate = 24000.0;

    // 200 Hz, then 25 Hz higher for each frame, over a cycle of 12 frames.
    static double toneHz(std::int64_t frame) { return 200.0 + 25.0 * static_cast<double>(frame % 12); }
};

// Sizes of the random-weight copies. The conditioner and flow language model have the published shapes
// (layers of width 1024, 16 heads of 64, caches [2, 1, 512, 16, 64]); assumed are their feed-forward
// width (4096), the flow decoder (4 Euler steps of two 1024-wide layers over the latent and the hidden
// state) and the Mimi decoder (three 512-wide layers and a 1920-sample projection).
struct PocketTtsRealSize {
    std::int64_t layers = 6;
    // Cache positions of the stock voice.
    std::int64_t voicePositions = 125;
    static constexpr std::int64_t width = 1024;
    static constexpr std::int64_t heads = 16;
    static constexpr std::int64_t headWidth = 64;
    static constexpr std::int64_t feedForward = 4096;
    static constexpr std::int64_t flowSteps = 4;
    static constexpr std::int64_t flowWidth = 1024;
    static constexpr std::int64_t mimiWidth = 512;
};

// Dense FLOPs of one prediction of each real-size model (the conditioner for a full 256-row window).
struct PocketTtsRealSizeFlops {
    double conditioner = 0;
    double flowLM = 0;
    double flowDecoder = 0;
    double mimiDecoder = 0;
};

// Writes the stand-in repository below `root`.
void writePocketTtsRepository(const std::filesystem::path &root);

// Writes random-weight models of the real sizes below `root`: the English pack for 6 layers, the
// German 24-layer pack for 24. No end of speech is ever predicted, so each chunk runs its frame budget.
PocketTtsRealSizeFlops writePocketTtsRealSizeRepository(const std::filesystem::path &root, PocketTtsRealSize size);

// The language folder below a repository root: "v2.1/english", or "v2.1/german_24l" for 24 layers.
std::string pocketTtsLanguageFolder(std::int64_t layers = 6);

} // namespace sonvale::ttsstandins
