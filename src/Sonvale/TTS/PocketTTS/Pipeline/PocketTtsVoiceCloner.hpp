#pragma once

#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
class MLMultiArray;
} // namespace platform::ml

// Makes a PocketTTS voice from a recording: the Mimi encoder turns up to ten seconds of 24 kHz audio
// into one 1024-value conditioning row per 80 ms frame, which become the voice's audio prompt. A row
// from the shared encoder is re-projected into the language pack's space when a projection is given.
// Cloned voices are saved as raw little-endian floats, frame after frame.
class PocketTtsVoiceCloner {
public:
    static constexpr std::int64_t sampleRate = 24000;
    static constexpr std::int64_t frameSize = 1920;
    static constexpr std::int64_t encoderInputSamples = 240000;
    static constexpr std::int64_t maxVoiceFrames = 125;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 10.0;

    // Two 1024 × 32 row-major matrices: conditioning → latent, and latent → the pack's conditioning
    // (applied transposed).
    struct SpeakerProjection {
        std::vector<float> encoderRecoverPinv;
        std::vector<float> targetProj;
    };

    PocketTtsVoiceCloner() = delete;

    static PocketTtsVoiceData cloneVoice(const std::filesystem::path &audioFile, const platform::ml::Model &encoder,
                                         const std::optional<SpeakerProjection> &projection);
    static PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::ml::Model &encoder,
                                         const std::optional<SpeakerProjection> &projection);
    // Refuses a voice without an audio prompt; writes through a temporary file beside the target.
    static void saveVoice(const PocketTtsVoiceData &voice, const std::filesystem::path &file);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path &file);
    // The file as 24 kHz mono samples.
    static std::vector<float> loadAudio(const std::filesystem::path &file);

    // The first `frames` rows of a [1, F, D] array, row-major, whatever its strides and float type.
    static std::vector<float> extractConditioning(const platform::ml::MLMultiArray &array, std::int64_t frames,
                                                  std::int64_t embDim);
    // C · P, then · Tᵀ: frames × 1024 in, frames × 1024 out.
    static std::vector<float> reproject(std::span<const float> conditioning, std::int64_t frames,
                                        const SpeakerProjection &projection);
};

} // namespace sonvale
