#pragma once

#include "asr-standins/ToneWords.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Stand-ins of the unified Parakeet transducer. Its encoder sees each window's log-mel features
// normalized per mel bin, so the stand-in encoder hears a tone word where the word's own bin stands
// above its window average, and the words must be spoken just above the spectrogram's floor
// (renderUnifiedToneWords). It reports each 80 ms encoder frame's band levels on the word's slot, one
// frame per 8 mel frames, and as many valid frames as whole frames of real audio. The prediction
// network is the token-and-duration stand-ins' (2 layers of 640), and the joint decision answers a
// sounding word's token when it differs from the previous token, else the blank (1024), with the
// token's softmax probability.
namespace sonvale::standins::asr {

inline constexpr int kUnifiedBlankId = 1024;
inline constexpr int kUnifiedEncoderHidden = 1024;
// The streaming contexts of the variant catalogue: left, chunk and right frames.
inline constexpr std::int64_t kUnifiedContexts[][3] = {{70, 13, 13}, {70, 7, 7}, {70, 2, 2}, {70, 7, 1}};

// Mel frames of one encoder window: window samples / 160 + 1 (769 for 70/13/13, 1501 offline).
std::int64_t unifiedMelFrames(std::int64_t windowSamples);
// "mel" [1, 128, F], "mel_length" Int32 [1] → "encoder" [1, 1024, F / 8], "encoder_length" Int32 [1]
// (mel_length / 8).
void writeUnifiedEncoderModel(const std::filesystem::path &bundle, std::int64_t windowSamples);
// "targets", "target_length", "h_in", "c_in" [2, 1, 640] → "decoder" [1, 640, 1], "h_out", "c_out".
void writeUnifiedDecoderModel(const std::filesystem::path &bundle);
// "encoder_step" [1, 1024, 1], "decoder_step" [1, 640, 1] → "token_id" Int32 [1, 1], "token_prob" [1, 1].
void writeUnifiedJointDecisionModel(const std::filesystem::path &bundle);
// The tone words' pieces (or the given pieces on their tokens) and "<id>" placeholders below the blank.
std::string unifiedVocabularyJson(const std::vector<std::pair<int, std::string>> &overrides = {});
std::string unifiedMetadataJson();
// The whole repository: the int8 streaming encoders of every catalogue context, the int8 offline
// encoder, the prediction network, the joint decision, "vocab.json" and "metadata.json".
void writeUnifiedRepository(const std::filesystem::path &folder,
                            const std::vector<std::pair<int, std::string>> &pieceOverrides = {});

// The script as 16 kHz samples at the amplitude the unified stand-ins hear.
std::vector<float> renderUnifiedToneWords(const WordScript &script);

// Real-size copies for speed measurements: a 24-layer 1024-wide conformer encoder over the window
// (its random output added faintly to the stand-in's), the 2-layer 640 prediction network and a joint
// over 1025 classes. Returns the encoder's dense FLOPs per window.
double writeRealSizeUnifiedEncoderModel(const std::filesystem::path &bundle, std::int64_t windowSamples);
double realSizeUnifiedDecoderStepFlops();
double realSizeUnifiedJointStepFlops();
// A repository with one real-size encoder over windows of `windowSamples` samples, stored as
// `encoderFile`, and the real-size prediction network and joint decision; returns the encoder's FLOPs
// per window.
double writeRealSizeUnifiedRepository(const std::filesystem::path &folder, std::int64_t windowSamples,
                                      const std::string &encoderFile);

} // namespace sonvale::standins::asr
