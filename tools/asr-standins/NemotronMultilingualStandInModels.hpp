#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Stand-ins of the multilingual Nemotron streaming transducer (1120 ms chunks of 112 mel frames, 9 carried,
// 14 encoder frames). The encoder takes a prompt id and reports the tone words' band levels like the
// English stand-in ("encoded" [1, 32, 14]) and their projection onto the joint's 640 inputs
// ("encoder_proj" [1, 14, 640], the levels in the first 32 channels); its caches are small and move on by
// one per chunk, the cache length by 14. The vocabulary is the English stand-in's (blank 1024) with four
// language tags and the near-tie tone's "▁alpha" and "▁bravo". Every decoder form shares the stand-in
// prediction network and tone-word joint, which also hears the near-tie tone: "alpha" wins it by less
// than a custom-vocabulary boost of 3.
namespace sonvale {
class StreamingNemotronMultilingualAsrManager;
}

namespace sonvale::standins::asr {

inline constexpr int kMultilingualBlankId = 1024;
inline constexpr int kMultilingualChunkMs = 1120;
inline constexpr int kMultilingualEncoderFrames = 14;
inline constexpr int kMultilingualDefaultPrompt = 0;

// (code, tag token id): "en" 1000, "fr" 1001, "de" 808 (the "ut" tone word's token, whose piece becomes
// "<de>": that word is heard as the German tag), "es" 1003.
const std::vector<std::pair<std::string, int>> &multilingualLanguageTags();
// Prompt ids by language code: "auto" 0, "en" 1, "en-US" 2, "fr" 3, "de" 4, "es" 5.
const std::vector<std::pair<std::string, int>> &multilingualPrompts();

enum class MultilingualEncoderForm {
    bundle,   // "encoder.mlmodelc", caches as inputs and outputs
    package,  // the same as "encoder.mlpackage"
    stateful, // "encoder.mlmodelc" keeping "cache_channel" and "cache_time" as model state
};

// File stems of the optional models.
inline constexpr const char *kMultilingualDecoder = "decoder";
inline constexpr const char *kMultilingualJoint = "joint";
inline constexpr const char *kMultilingualDecoderJoint = "decoder_joint";
inline constexpr const char *kMultilingualDecoderJointArgmax = "decoder_joint_argmax";
inline constexpr const char *kMultilingualDecoderJointNoEncProj = "decoder_joint_noencproj";
inline constexpr const char *kMultilingualJointBatched = "joint_noencproj_batched";

struct MultilingualFolderOptions {
    MultilingualEncoderForm encoder = MultilingualEncoderForm::bundle;
    // The optional models to write, by stem; all six by default.
    std::set<std::string> models{kMultilingualDecoder,
                                 kMultilingualJoint,
                                 kMultilingualDecoderJoint,
                                 kMultilingualDecoderJointArgmax,
                                 kMultilingualDecoderJointNoEncProj,
                                 kMultilingualJointBatched};
    // Write the optional models as packages instead of compiled bundles.
    bool packages = false;
    // Projected frames per call of the batched joint.
    int batchedFrames = 4;
    // A tone word whose token becomes the punctuation piece "," and latches every decoder form: once the
    // decoder has been fed it, every later frame answers blank until the decoder state is reset.
    std::optional<std::string> latchWord;
};

std::string multilingualMetadataJson(bool realSize = false);
// The English stand-in's vocabulary with the language tags' pieces ("<fr>").
std::string multilingualTokenizerJson(bool realSize = false,
                                      const std::optional<std::string> &latchWord = std::nullopt);
// Writes one optional model by stem, as "<stem>.mlmodelc" or "<stem>.mlpackage"; `batchedFrames` is the
// batched joint's frame count ("encoder_proj" [1, K, 640], "decoder" [1, 640, 1] → "logits" [1, K, 1,
// 1025], each row scored as the per-frame joint scores that frame); `latchWord` as in the options.
void writeMultilingualModel(const std::filesystem::path &folder, const std::string &stem, bool package,
                            int batchedFrames = 4, const std::optional<std::string> &latchWord = std::nullopt);
void writeMultilingualEncoder(const std::filesystem::path &folder, MultilingualEncoderForm form);
// The whole folder: "metadata.json", "tokenizer.json", the encoder and the chosen optional models.
void writeNemotronMultilingualFolder(const std::filesystem::path &folder,
                                     const MultilingualFolderOptions &options = {});

// Dense FLOPs per prediction of the real-size copy's models.
struct RealSizeMultilingualFlops {
    double encoderPerChunk;
    double decoderJointPerStep;          // "decoder_joint", fed the raw frame
    double decoderJointNoEncProjPerStep; // "decoder_joint_noencproj", fed the projected frame
    // With the speculative models only:
    double decoderPerStep = 0;      // "decoder"
    double jointPerStep = 0;        // "joint", fed the raw frame
    double batchedJointPerCall = 0; // "joint_noencproj_batched", eight projected frames
};

inline constexpr int kRealSizeBatchedFrames = 8;

// A real-size copy for speed measurements: a 24-layer 1024-wide cache-aware conformer encoder with caches
// [1, 24, 56, 1024] and [1, 24, 1024, 8] as "encoder.mlpackage", and the fused decoders "decoder_joint" and
// "decoder_joint_noencproj" with the 2-layer 640 prediction network over 13,088 logits. A hundredth of the
// squashed random outputs is added to the stand-ins' frames and scores, so tokens follow the tone words.
// With `speculative`, also the bare "decoder" and "joint" and the batched joint over kRealSizeBatchedFrames
// projected frames, all with the same prediction network and joint layers.
RealSizeMultilingualFlops writeRealSizeNemotronMultilingualFolder(const std::filesystem::path &folder,
                                                                  bool speculative = false);

// `audio` padded with silence to whole chunks of the manager's configuration.
std::vector<float> paddedToWholeChunks(const StreamingNemotronMultilingualAsrManager &manager,
                                       std::vector<float> audio);
// Runs every chunk of `audio` (whole chunks) through the manager in order, each with the next one as
// look-ahead where one follows.
void streamWholeChunks(StreamingNemotronMultilingualAsrManager &manager, const std::vector<float> &audio);

} // namespace sonvale::standins::asr
