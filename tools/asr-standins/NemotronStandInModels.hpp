#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}
namespace sonvale::platform::ml::blocks {
struct CacheAwareConformerShape;
}

// Stand-ins of the English Nemotron streaming transducer. The encoder finds the tone words' bands in the
// mel frames after the carried ones and reports each 80 ms encoder frame's band levels on the word's
// slot; its caches are small ("metadata.json" declares their shapes) and move on by one per chunk. The
// prediction network is the token-and-duration stand-ins' (2 layers of 640), and the joint answers a
// sounding word's token when it differs from the previous token, else the blank (1024).
namespace sonvale::standins::asr {

inline constexpr int kNemotronBlankId = 1024;
inline constexpr int kNemotronStandInDepth = 32;

// 560, 1120 or 2240 → 56, 112 or 224 mel frames per chunk; throws std::invalid_argument otherwise.
int nemotronChunkMelFrames(int chunkMs);

// "mel" [1, 128, 9 + chunk frames], "mel_length", "cache_channel", "cache_time", "cache_len" →
// "encoded" [1, 32, chunk frames / 8] (all zeros with `zeros`), "cache_channel_out", "cache_time_out",
// "cache_len_out".
void writeNemotronEncoderModel(const std::filesystem::path &bundle, int chunkMs, bool zeros = false);
// "token", "token_length", "h_in", "c_in" [2, 1, 640] → "decoder_out" [1, 640, 1], "h_out", "c_out".
void writeNemotronDecoderModel(const std::filesystem::path &bundle);
// "encoder" [1, 32, 1], "decoder" [1, 640, 1] → "logits" [1, 1, 1, 1025].
void writeNemotronJointModel(const std::filesystem::path &bundle);
// Both in one: "token", "token_length", "h_in", "c_in", "encoder" → "logits", "h_out", "c_out".
void writeNemotronDecoderJointModel(const std::filesystem::path &bundle);
// The same networks as writers, for callers that write them as packages or build on them; with
// `nearTie` the joint also scores the near-tie tone's two tokens; with a `latchSlot`, that slot's token
// latches the prediction network and the joint answers blank from then on (TdtModelShape::latchSlot).
platform::ml::writer::ModelWriter nemotronDecoderWriter(int latchSlot = -1);
platform::ml::writer::ModelWriter nemotronJointWriter(bool nearTie = false, int latchSlot = -1);
platform::ml::writer::ModelWriter nemotronDecoderJointWriter(bool nearTie = false, int latchSlot = -1);
// "token" [1, 1], "token_length" [1], "h_in" and "c_in" [2, 1, 640], and "targets" (the token as [1, 1]).
void addNemotronDecoderInputs(platform::ml::writer::ModelWriter &model);
// "logits" [1, 1, 1, 1025] from `encoder` [1, depth] and `decoder` [1, 640], as the stand-in joint scores.
void addNemotronToneJoint(platform::ml::writer::ModelWriter &model, const std::string &encoder,
                          const std::string &decoder, std::int64_t depth, bool nearTie = false, bool latch = false);
std::string nemotronMetadataJson(int chunkMs, bool realSize = false);
// The tone words' pieces and "<id>" placeholders for the other ids below the blank.
std::string nemotronTokenizerJson();
// The whole model folder of one chunk size, fused network included; `zeroEncoder` writes the encoder that
// answers only zeros.
void writeNemotronRepository(const std::filesystem::path &folder, int chunkMs, bool zeroEncoder = false);

// Real-size copies for speed measurements: a 24-layer 1024-wide cache-aware conformer encoder with caches
// [1, 24, 70, 1024] and [1, 24, 1024, 8] (its random output added faintly to the stand-in's), the
// 2-layer 640 prediction network and a joint over 1025 classes, without the fused network. Returns the
// encoder's dense FLOPs per chunk.
double writeRealSizeNemotronRepository(const std::filesystem::path &folder, int chunkMs);
double realSizeNemotronDecoderStepFlops();
// The real-size encoders' conformer (24 layers, 1024 wide, no pre-encode cache) over `frames` mel frames
// with `cacheFrames` cached frames; its output "random_encoded" and caches "cache_channel"/"cache_time".
platform::ml::blocks::CacheAwareConformerShape realSizeNemotronConformerShape(std::int64_t frames,
                                                                              std::int64_t cacheFrames);
double realSizeNemotronJointStepFlops();

} // namespace sonvale::standins::asr
