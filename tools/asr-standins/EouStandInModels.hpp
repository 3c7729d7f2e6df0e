#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Stand-ins of the end-of-utterance streaming transducer. The encoder finds the tone words' bands in the
// chunk's log-mel features and reports each decoded encoder frame's band levels (about 1 while a word
// sounds, 0 otherwise) on the word's slot; it passes the caches on, counting the chunks in the cache
// length. The joint decision answers a sounding word's token when it differs from the previous token,
// the end-of-utterance token (1024) on a silent frame after a word, and blank (1026) otherwise.
namespace sonvale::standins::asr {

inline constexpr int kEouEncoderHidden = 512;
inline constexpr int kEouBlankId = 1026;
inline constexpr int kEouId = 1024;

// What one chunk size's encoder takes and gives.
struct EouChunkGeometry {
    int chunkSamples;
    int melFrames;        // F of "audio_signal" [1, 128, F]
    int preCacheSize;     // P of "pre_cache" [1, 128, P]
    int melFramesPerStep; // mel frames (10 ms) per decoded encoder frame
    int encoderFrames;    // T of "encoded_output" [1, 512, T], at least the frames the engine decodes
};
// 160, 320 or 1280; throws std::invalid_argument otherwise.
EouChunkGeometry eouChunkGeometry(int chunkMs);

// "audio_signal", "audio_length", "pre_cache", "cache_last_channel" [17, 1, 70, 512], "cache_last_time"
// [17, 1, 512, 8], "cache_last_channel_len" → "encoded_output", "new_pre_cache" (the chunk's last P
// mel frames), "new_cache_last_channel" and "new_cache_last_time" (+1), "new_cache_last_channel_len" (+1).
void writeEouStreamingEncoderModel(const std::filesystem::path &bundle, int chunkMs);
// "encoder_step" Float32 [1, 512, 1], "decoder_step" Float32 [1, 640, 1] → "token_id" Int32 [1, 1].
void writeEouJointDecisionModel(const std::filesystem::path &bundle);
// The prediction network of the token-and-duration stand-ins over 1027 classes (1 layer of 640).
void writeEouDecoderModel(const std::filesystem::path &bundle);
// Prediction network and joint decision in one: "targets", "h_in", "c_in", "encoder_step" → "token_id",
// "h_out", "c_out".
void writeEouFusedModel(const std::filesystem::path &bundle);
// "vocab.json": the tone words' pieces, "<id>" placeholders for the other ids below the end-of-utterance
// token, and "<EOU>" on it.
std::string eouVocabularyJson();
// The whole repository folder of one chunk size (the four required files and the fused model).
void writeEouRepository(const std::filesystem::path &folder, int chunkMs);

// Real-size copies for speed measurements: a 17-layer 512-wide cache-aware conformer encoder with the
// real cache shapes (its random output added faintly to the stand-in's, so decisions still follow the
// tone words), the 1-layer 640 prediction network, and a joint over 1027 classes. Returns the encoder's
// dense FLOPs per chunk.
double writeRealSizeEouStreamingEncoderModel(const std::filesystem::path &bundle, int chunkMs);
void writeRealSizeEouDecoderModel(const std::filesystem::path &bundle, std::uint32_t seed = 1);
void writeRealSizeEouJointDecisionModel(const std::filesystem::path &bundle, std::uint32_t seed = 2);
// FLOPs of one decoder step and one joint step of the real-size copies.
double realSizeEouDecoderStepFlops();
double realSizeEouJointStepFlops();
// Returns the encoder's FLOPs per chunk.
double writeRealSizeEouRepository(const std::filesystem::path &folder, int chunkMs);

} // namespace sonvale::standins::asr
