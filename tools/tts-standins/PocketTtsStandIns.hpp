#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A PocketTTS repository as the model hub serves it ("v2.1/english/…" and "mimi_encoderv2.mlmodelc"),
// with the exact folder names, tensor names and shapes the engine reads, for the gpu placement.
//
// The stand-in models are chosen so that what they say can be checked:
// - the conditioner writes nothing into the caches and moves every position counter on by its tokens;
// - the flow language model moves the counters on by one and raises its end-of-speech logit once the
//   cache position reaches `endOfSpeechPosition`, so a chunk that starts generating at position p
//   ends speech at step endOfSpeechPosition - p: its frame count follows from its token count;
// - the flow decoder returns its noise, so at temperature 0 every latent is zero;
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

// Writes the stand-in repository below `root`.
void writePocketTtsRepository(const std::filesystem::path &root);

// The language folder below a repository root ("v2.1/english").
std::string pocketTtsLanguageFolder();

} // namespace sonvale::ttsstandins
