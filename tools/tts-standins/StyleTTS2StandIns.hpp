#pragma once

#include <cstdint>
#include <filesystem>

// The StyleTTS2 stages as the model hub serves them (the eight default stages and the bucket stages of
// 64, 128 and 256 tokens, in the repository's stage folder), with the feature names, element types and
// flexible sizes the engine feeds.
//
// The stand-in stages are chosen so that what they say can be checked:
// - every token gets `framesPerToken` frames (its duration logits are all +40);
// - the reference style is exp(mean of the reference mel) in all 256 values, and the sampler returns the
//   reference style, so the blended style is that level whatever alpha and beta are;
// - the vocoder plays, for every frame, `hop` samples of a tone of `tonePeriods` whole periods scaled by
//   the style level: a chunk of N tokens gives hop · N · framesPerToken − 50 samples, and a louder
//   reference gives louder audio.
namespace sonvale::ttsstandins {

struct StyleTTS2Design {
    static constexpr std::int64_t framesPerToken = 2;
    static constexpr std::int64_t hop = 300;
    static constexpr std::int64_t tonePeriods = 3;
    // Longest token and frame axes the flexible inputs accept.
    static constexpr std::int64_t maxTokens = 512;
    static constexpr std::int64_t maxFrames = 8192;

    // Sample n (0 … hop − 1) of the tone of every frame, before the style scale.
    static float tone(std::int64_t n);
};

// Writes the stand-in stages into `stageFolder` (the folder that holds "text_encoder_fp16.mlmodelc" and
// the others).
void writeStyleTTS2Stages(const std::filesystem::path &stageFolder);

} // namespace sonvale::ttsstandins
