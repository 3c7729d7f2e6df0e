#pragma once

#include <cstdint>
#include <string_view>

namespace sonvale {

// The fixed numbers of the PocketTTS engine and its language packs.
struct PocketTtsConstants {
    static constexpr std::int64_t audioSampleRate = 24000;
    // 80 ms of audio at 24 kHz per generated frame.
    static constexpr std::int64_t samplesPerFrame = 1920;
    // Width of one frame's latent: flow decoder output, Mimi decoder input, flow LM "sequence" input.
    static constexpr std::int64_t latentDim = 32;
    static constexpr std::int64_t transformerDim = 1024;
    static constexpr std::int64_t vocabSize = 4001;
    // Width of one text-embedding row and of one conditioning step.
    static constexpr std::int64_t embeddingDim = 1024;
    static constexpr std::int64_t numLsdSteps = 8;
    // Most conditioning steps the prefill conditioner takes in one call.
    static constexpr std::int64_t condPrefillMaxTokens = 256;
    static constexpr float temperature = 0.7f;
    static constexpr float eosThreshold = -4.0f;
    // A short sentence-start chunk is padded with 8 spaces and keeps 3 frames after end of speech;
    // every other chunk keeps 1.
    static constexpr std::int64_t shortTextPadFrames = 3;
    static constexpr std::int64_t longTextExtraFrames = 1;
    static constexpr std::int64_t extraFramesAfterDetection = 2;
    // A sentence-start chunk with fewer words than this counts as short.
    static constexpr std::int64_t shortTextWordThreshold = 5;
    static constexpr std::int64_t preferredTokensPerChunk = 50;
    static constexpr std::int64_t maxTokensPerChunk = 512;
    static constexpr std::int64_t kvCacheMaxLen = 512;
    static constexpr std::string_view defaultVoice = "alba";
    // Frames of a full voice prompt: 10 s of audio.
    static constexpr std::int64_t voicePromptLength = 125;
    static constexpr std::string_view defaultModelsSubdirectory = "Models";
};

} // namespace sonvale
