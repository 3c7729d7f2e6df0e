/*
 * Builds a multilingual streaming transducer as a folder of networks plus metadata and tokenizer,
 * with tone words in place of speech. The encoder turns one chunk's mel frames into band levels
 * and also projects them to 640 channels; the decoder and joint variants then score these levels,
 * either raw or projected, under one shared rule. Every variant relies on the projection leaving
 * the levels in its first channels. The real-size copy keeps these interfaces and mixes in random
 * layers at a hundredth of their squashed size. At the end, two helpers cut audio into whole
 * chunks and feed them to the manager.
 */
#include "asr-standins/NemotronMultilingualStandInModels.hpp"

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "asr-standins/NemotronStandInModels.hpp"
#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/ToneBandNetworks.hpp"
#include "asr-standins/ToneWords.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <span>
#include <stdexcept>

namespace sonvale::standins::asr {

namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kMels = 128;
// Mel frames of the previous chunk that stand before the new ones: 9 + 112 = 121 per encoder call.
constexpr std::int64_t kCarried = 9;
constexpr std::int64_t kChunkFrames = 112;
constexpr std::int64_t kTotalFrames = kCarried + kChunkFrames;
// One encoder frame covers 8 mel frames, so the 112 new ones give 14.
constexpr std::int64_t kFrames = kMultilingualEncoderFrames;
constexpr std::int64_t kDepth = kNemotronStandInDepth;
// Width of a projected encoder frame and also of the prediction network's output.
constexpr std::int64_t kProjected = 640;
constexpr std::int64_t kClasses = kMultilingualBlankId + 1;
constexpr std::int64_t kRealDepth = 1024;
// The blank follows the last token, so this is the vocabulary size too, and there are 13,088
// classes.
constexpr std::int64_t kRealBlank = 13087;
constexpr std::int64_t kRealClasses = kRealBlank + 1;
// Small caches with the same axis order as the real ones below: batch, layers, then frames and
// channels here, channels and frames in the time cache.
const Dims kChannelCache{1, 2, 4, 8};
const Dims kTimeCache{1, 2, 8, 2};
const Dims kRealChannelCache{1, 24, 56, 1024};
const Dims kRealTimeCache{1, 24, 1024, 8};

// Writes the same network in either form; the stem names the model and the extension tells the
// form.
void save(const ModelWriter &model, const std::filesystem::path &folder, const std::string &stem, bool package) {
    if (package)
        writePackage(model, folder / (stem + ".mlpackage"));
    else
        model.write(folder / (stem + ".mlmodelc"));
}

// Cache `name` moved on by one, from an input or from the model's state.
void addCacheStep(ModelWriter &model, const std::string &name, const Dims &shape, bool stateful) {
    // Without state the caller carries the cache: it gets `name`_out and has to pass it in as
    // `name` with the next chunk.
    if (!stateful) {
        model.op("add", {{"x", ref(name)}, {"y", f32(1.0F)}}, {{name + "_out", DType::fp32, shape}})
            .output(name + "_out");
        return;
    }
    // With state the sum is written back in place and there is no output. The read has to come
    // before the write, so that each prediction adds exactly 1 to what the last one left.
    model.op("read_state", {{"input", ref(name)}}, {{name + "_old", DType::fp32, shape}})
        .op("add", {{"x", ref(name + "_old")}, {"y", f32(1.0F)}}, {{name + "_new", DType::fp32, shape}})
        .op("write_state", {{"data", ref(name + "_new")}, {"input", ref(name)}});
}

// "encoder_proj" [1, 14, 640]: the frames of `encoded` [1, depth, 14] with `weight` [640, depth].
void addProjection(ModelWriter &model, const std::string &encoded, std::int64_t depth, std::vector<float> weight) {
    // The linear op works on the last axis, so channels are moved there first; the output keeps
    // frames on axis 1. No bias is added, so silent channels stay at 0 under the identity weight.
    model.constant("proj_w", DType::fp32, {kProjected, depth}, weight)
        .op("transpose", {{"x", ref(encoded)}, {"perm", ints({0, 2, 1})}},
            {{"encoded_steps", DType::fp32, {1, kFrames, depth}}})
        .op("linear", {{"x", ref("encoded_steps")}, {"weight", ref("proj_w")}},
            {{"encoder_proj", DType::fp32, {1, kFrames, kProjected}}})
        .output("encoder_proj");
}

// Row-major [640, depth] with ones on the diagonal: at depth 32, row 1 has its one at index 1 × 32
// + 1 = 33. Rows from `depth` up stay zero, so the projected frame is the levels followed by
// zeros. `depth` may not exceed 640.
std::vector<float> identityProjection(std::int64_t depth) {
    std::vector<float> weight(static_cast<std::size_t>(kProjected * depth), 0.0F);
    for (std::int64_t d = 0; d < depth; ++d)
        weight[static_cast<std::size_t>(d * depth + d)] = 1.0F;
    return weight;
}

// The mel frame in the middle of each encoder frame's 8, counted after the 9 carried ones: 13, 21,
// … 117, all below 121.
std::vector<std::int64_t> frameMiddles() {
    std::vector<std::int64_t> middles;
    for (std::int64_t t = 0; t < kFrames; ++t)
        middles.push_back(kCarried + 8 * t + 4);
    return middles;
}

// Both forms share the mel input, the band levels and the projection, and differ in how the two
// caches travel. "cache_len" and "prompt_id" remain plain inputs in the stateful form as well.
ModelWriter encoderWriter(bool stateful) {
    ModelWriter model;
    model.input("mel", DType::fp32, {1, kMels, kTotalFrames}).input("mel_length", DType::int32, {1});
    if (stateful)
        model.state("cache_channel", DType::fp32, kChannelCache).state("cache_time", DType::fp32, kTimeCache);
    else
        model.input("cache_channel", DType::fp32, kChannelCache).input("cache_time", DType::fp32, kTimeCache);
    model.input("cache_len", DType::int32, {1}).input("prompt_id", DType::int32, {1});
    addToneBandFrames(model, "mel", kTotalFrames, frameMiddles(), kDepth, "encoded", true);
    model.output("encoded");
    addProjection(model, "encoded", kDepth, identityProjection(kDepth));
    addCacheStep(model, "cache_channel", kChannelCache, stateful);
    addCacheStep(model, "cache_time", kTimeCache, stateful);
    // The length grows by the 14 frames of a chunk and is not capped here: 0, 14, 28 and so on.
    model.op("add", {{"x", ref("cache_len")}, {"y", i32(kFrames)}}, {{"cache_len_out", DType::int32, {1}}})
        .output("cache_len_out");
    return model;
}

// -1 stands for no latch word; the joint writers test for a slot of 0 or more.
int latchSlotOf(const std::optional<std::string> &latchWord) {
    return latchWord ? slotOf(*latchWord) : -1;
}

// The fused network with "token_id" [1, 1, 1] added: the index of the best logit.
ModelWriter decoderJointArgmaxWriter(int latchSlot) {
    // Starts from the fused network, so "logits" stays available beside the index. Dropping the
    // class axis takes [1, 1, 1, 1025] to [1, 1, 1].
    ModelWriter model = nemotronDecoderJointWriter(true, latchSlot);
    model
        .op("reduce_argmax", {{"x", ref("logits")}, {"axis", i32(-1)}, {"keep_dims", boolean(false)}},
            {{"token_id", DType::int32, {1, 1, 1}}})
        .output("token_id");
    return model;
}

// The fused network fed with one projected frame "encoder_proj" [1, 1, 640], whose first 32 channels are
// the band levels.
ModelWriter decoderJointNoEncProjWriter(int latchSlot) {
    ModelWriter model;
    addNemotronDecoderInputs(model);
    model.input("encoder_proj", DType::fp32, {1, 1, kProjected});
    // The slice undoes the projection: with the encoder's identity weights, the first channels are
    // the band levels themselves. After the reshape to "enc" the joint is the same as for a raw
    // encoder frame.
    const std::string y =
        addTdtStandInPredictionNetwork(model, {static_cast<int>(kDepth), 2, kMultilingualBlankId, latchSlot});
    model.op("reshape", {{"x", ref(y)}, {"shape", ints({1, kProjected})}}, {{"dec", DType::fp32, {1, kProjected}}})
        .op("slice_by_size", {{"x", ref("encoder_proj")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, 1, kDepth})}},
            {{"levels", DType::fp32, {1, 1, kDepth}}})
        .op("reshape", {{"x", ref("levels")}, {"shape", ints({1, kDepth})}}, {{"enc", DType::fp32, {1, kDepth}}});
    addNemotronToneJoint(model, "enc", "dec", kDepth, true, latchSlot >= 0);
    model.output("h_out").output("c_out");
    return model;
}

// "encoder_proj" [1, K, 640] and "decoder" [1, 640, 1] → "logits" [1, K, 1, 1025]: each frame's band
// levels (the first 32 channels) scored by the per-frame joint's rule against the one decoder output.
ModelWriter batchedJointWriter(int frames, int latchSlot) {
    // The batch axis is dropped so that frames become the rows of the score matrix. With K = 4,
    // [1, 4, 640] is cut to [1, 4, 32], reshaped to [4, 32], scored to [4, 1025] and returned as
    // [1, 4, 1, 1025].
    ModelWriter model;
    model.input("encoder_proj", DType::fp32, {1, frames, kProjected})
        .input("decoder", DType::fp32, {1, kProjected, 1})
        .op("reshape", {{"x", ref("decoder")}, {"shape", ints({1, kProjected})}},
            {{"dec", DType::fp32, {1, kProjected}}})
        .op("slice_by_size",
            {{"x", ref("encoder_proj")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, frames, kDepth})}},
            {{"levels", DType::fp32, {1, frames, kDepth}}})
        .op("reshape", {{"x", ref("levels")}, {"shape", ints({frames, kDepth})}},
            {{"enc", DType::fp32, {frames, kDepth}}});
    // All rows use the same decoder output, so a row after the first emitted token is scored as if
    // that token had not been emitted.
    addToneWordJointScores(model, "enc", "dec", kDepth, kClasses, kMultilingualBlankId, std::nullopt, "scores", true,
                           frames, latchSlot >= 0);
    model
        .op("reshape", {{"x", ref("scores")}, {"shape", ints({1, frames, 1, kClasses})}},
            {{"logits", DType::fp32, {1, frames, 1, kClasses}}})
        .output("logits");
    return model;
}

// Language code to prompt id, as the metadata's "prompt_dictionary".
nlohmann::json promptTable() {
    nlohmann::json prompts = nlohmann::json::object();
    for (const auto &[code, id] : multilingualPrompts())
        prompts[code] = id;
    return prompts;
}

// The ids alone, in the order of the tag list; the matching "<code>" texts are in the tokenizer.
nlohmann::json tagIds() {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto &[code, id] : multilingualLanguageTags())
        ids.push_back(id);
    return ids;
}

} // namespace

// The list is built on the first call and lives to the end of the program, so the reference may be
// kept. The metadata and the tokenizer both read it, which keeps tag ids and tag texts in step.
const std::vector<std::pair<std::string, int>> &multilingualLanguageTags() {
    // "de" shares the "ut" word's token, so that word's tone is heard as the German tag.
    static const std::vector<std::pair<std::string, int>> tags{
        {"en", 1000}, {"fr", 1001}, {"de", toneWords()[static_cast<std::size_t>(slotOf("ut"))].token}, {"es", 1003}};
    return tags;
}

// "en" and "en-US" have separate ids, so an exact match can be told from a match on the language
// alone. Ids must stay below the metadata's "num_prompts" of 8.
const std::vector<std::pair<std::string, int>> &multilingualPrompts() {
    static const std::vector<std::pair<std::string, int>> prompts{{"auto", 0}, {"en", 1}, {"en-US", 2},
                                                                  {"fr", 3},   {"de", 4}, {"es", 5}};
    return prompts;
}

// Describes the networks to their reader, so its values come from the same constants that shape
// them. The real size changes the vocabulary, blank, encoder width and cache shapes; the chunk
// layout, decoder and prompts are common to both. "blank_idx" equals "vocab_size" because the
// blank comes right after the last token.
std::string multilingualMetadataJson(bool realSize) {
    nlohmann::json metadata{{"sample_rate", 16000},
                            {"mel_features", kMels},
                            {"chunk_mel_frames", kChunkFrames},
                            {"chunk_ms", kMultilingualChunkMs},
                            {"pre_encode_cache", kCarried},
                            {"total_mel_frames", kTotalFrames},
                            {"vocab_size", realSize ? kRealBlank : kMultilingualBlankId},
                            {"blank_idx", realSize ? kRealBlank : kMultilingualBlankId},
                            {"encoder_dim", realSize ? kRealDepth : kDepth},
                            {"decoder_hidden", kProjected},
                            {"decoder_layers", 2},
                            {"cache_channel_shape", realSize ? kRealChannelCache : kChannelCache},
                            {"cache_time_shape", realSize ? kRealTimeCache : kTimeCache},
                            {"num_prompts", 8},
                            {"default_prompt_id", kMultilingualDefaultPrompt},
                            {"prompt_dictionary", promptTable()},
                            {"lang_tag_token_ids", tagIds()}};
    return metadata.dump(2);
}

std::string multilingualTokenizerJson(bool realSize, const std::optional<std::string> &latchWord) {
    // The entries are laid over one another, and the last write to an id wins. For the real size,
    // ids 1024 to 13086 first get placeholders: 1024 is the blank of the small model but an
    // ordinary token there.
    nlohmann::json vocabulary = nlohmann::json::parse(nemotronTokenizerJson());
    for (int id = kMultilingualBlankId; realSize && id < kRealBlank; ++id)
        vocabulary[std::to_string(id)] = "<" + std::to_string(id) + ">";
    // These two ids get word pieces with the leading "▁", so that either choice decodes to a
    // readable word.
    vocabulary[std::to_string(kNearTieToken)] = "\u2581alpha";
    vocabulary[std::to_string(kNearTieRunnerUpToken)] = "\u2581bravo";
    // Tags go over the word pieces, so the token that "de" shares with "ut" reads "<de>" and not
    // the word's piece.
    for (const auto &[code, id] : multilingualLanguageTags())
        vocabulary[std::to_string(id)] = "<" + code + ">";
    // Written last, so the latch word's token reads as a comma even where that id had a piece or a
    // tag.
    if (latchWord)
        vocabulary[std::to_string(toneWords()[static_cast<std::size_t>(slotOf(*latchWord))].token)] = ",";
    return vocabulary.dump();
}

// Picks the network by its stem and passes the latch slot to whichever is built; `batchedFrames`
// matters to the batched joint alone. An unknown stem throws before anything is written.
void writeMultilingualModel(const std::filesystem::path &folder, const std::string &stem, bool package,
                            int batchedFrames, const std::optional<std::string> &latchWord) {
    const int latch = latchSlotOf(latchWord);
    if (stem == kMultilingualDecoder)
        save(nemotronDecoderWriter(latch), folder, stem, package);
    else if (stem == kMultilingualJoint)
        save(nemotronJointWriter(true, latch), folder, stem, package);
    else if (stem == kMultilingualDecoderJoint)
        save(nemotronDecoderJointWriter(true, latch), folder, stem, package);
    else if (stem == kMultilingualDecoderJointArgmax)
        save(decoderJointArgmaxWriter(latch), folder, stem, package);
    else if (stem == kMultilingualDecoderJointNoEncProj)
        save(decoderJointNoEncProjWriter(latch), folder, stem, package);
    else if (stem == kMultilingualJointBatched)
        save(batchedJointWriter(batchedFrames, latch), folder, stem, package);
    else
        throw std::invalid_argument("no multilingual stand-in model " + stem);
}

// The stateful form keeps its caches inside the model and is saved as ".mlmodelc"; the package
// form takes them as inputs. All forms are called "encoder" and differ on disk by extension.
void writeMultilingualEncoder(const std::filesystem::path &folder, MultilingualEncoderForm form) {
    const bool stateful = form == MultilingualEncoderForm::stateful;
    save(encoderWriter(stateful), folder, "encoder", form == MultilingualEncoderForm::package);
}

// The tokenizer and the networks must be given the same latch word, since one spells its token as
// a comma and the others latch its slot. The encoder's form is chosen apart from `packages`, which
// applies to the other models.
void writeNemotronMultilingualFolder(const std::filesystem::path &folder, const MultilingualFolderOptions &options) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "metadata.json") << multilingualMetadataJson();
    std::ofstream(folder / "tokenizer.json") << multilingualTokenizerJson(false, options.latchWord);
    writeMultilingualEncoder(folder, options.encoder);
    for (const auto &stem : options.models)
        writeMultilingualModel(folder, stem, options.packages, options.batchedFrames, options.latchWord);
}

// MARK: - Real-size copy

namespace {

// Two layers of four gates, each with 640 × (640 + 640) weights, at two operations per weight:
// 13,107,200 per step.
constexpr double kRealSizeLstmFlops = 2.0 * 2.0 * 4.0 * kProjected * (kProjected + kProjected);

// "logits" [1, rows, 1, 13,088] from "enc" [rows, width] and "dec" [1, 640]: a joint of width + 640 →
// 640 → 13,088 with random weights; a hundredth of its squashed scores is added to the stand-in joint's,
// so decisions follow the tone words.
void addRealSizeJoint(ModelWriter &model, std::int64_t width, std::int64_t rows, std::uint32_t seed) {
    // The tone scores use the real class count and blank, so they can be added to the random ones
    // element by element.
    RandomWeights random(seed);
    addToneWordJointScores(model, "enc", "dec", width, kRealClasses, kRealBlank, std::nullopt, "standin_scores", true,
                           rows);
    // The decoder's single projected row is broadcast over all encoder rows in "joint_sum", so it
    // is computed once however many frames there are. After tanh and the factor a random score
    // lies within ±0.01.
    model.constant("enc_w", DType::fp32, {kProjected, width}, random.uniform(kProjected * width, width))
        .constant("dec_w", DType::fp32, {kProjected, kProjected}, random.uniform(kProjected * kProjected, kProjected))
        .constant("out_w", DType::fp32, {kRealClasses, kProjected},
                  random.uniform(kRealClasses * kProjected, kProjected))
        .op("linear", {{"x", ref("enc")}, {"weight", ref("enc_w")}}, {{"enc_proj", DType::fp32, {rows, kProjected}}})
        .op("linear", {{"x", ref("dec")}, {"weight", ref("dec_w")}}, {{"dec_proj", DType::fp32, {1, kProjected}}})
        .op("add", {{"x", ref("enc_proj")}, {"y", ref("dec_proj")}}, {{"joint_sum", DType::fp32, {rows, kProjected}}})
        .op("relu", {{"x", ref("joint_sum")}}, {{"joint_hidden", DType::fp32, {rows, kProjected}}})
        .op("linear", {{"x", ref("joint_hidden")}, {"weight", ref("out_w")}},
            {{"random_scores", DType::fp32, {rows, kRealClasses}}})
        .op("tanh", {{"x", ref("random_scores")}}, {{"scores_squashed", DType::fp32, {rows, kRealClasses}}})
        .op("mul", {{"x", ref("scores_squashed")}, {"y", f32(1e-2F)}},
            {{"scores_faint", DType::fp32, {rows, kRealClasses}}})
        .op("add", {{"x", ref("standin_scores")}, {"y", ref("scores_faint")}},
            {{"scores", DType::fp32, {rows, kRealClasses}}})
        .op("reshape", {{"x", ref("scores")}, {"shape", ints({1, rows, 1, kRealClasses})}},
            {{"logits", DType::fp32, {1, rows, 1, kRealClasses}}})
        .output("logits");
}

// Dense FLOPs of the real-size joint over `rows` frames of `width` channels.
double realSizeJointFlops(std::int64_t width, std::int64_t rows) {
    // The first term is the decoder projection, counted once; the second is the encoder projection
    // and output layer for each row. One raw frame of 1024 channels costs 819,200 + 18,063,360 =
    // 18,882,560.
    return 2.0 * kProjected * kProjected +
           2.0 * static_cast<double>(rows) * (kProjected * width + kRealClasses * kProjected);
}

// Gives the joint its "enc" and "dec" matrices. A reshape keeps the element order, so [1, width,
// 1] fits for one row, but several rows need the channels last, as in [1, rows, 640].
void reshapeJointInputs(ModelWriter &model, const std::string &encoderInput, std::int64_t width, std::int64_t rows,
                        const std::string &decoder) {
    model
        .op("reshape", {{"x", ref(decoder)}, {"shape", ints({1, kProjected})}}, {{"dec", DType::fp32, {1, kProjected}}})
        .op("reshape", {{"x", ref(encoderInput)}, {"shape", ints({rows, width})}},
            {{"enc", DType::fp32, {rows, width}}});
}

// The 2-layer 640 prediction network and the real-size joint, fed with `encoderInput` of `encoderShape`.
ModelWriter realSizeFusedWriter(const std::string &encoderInput, const Dims &encoderShape, std::uint32_t seed) {
    // The channel axis is the one that is not 1: [1, 1024, 1] gives 1024 and [1, 1, 640] gives
    // 640.
    const std::int64_t width = encoderShape[1] == 1 ? encoderShape[2] : encoderShape[1];
    ModelWriter model;
    addNemotronDecoderInputs(model);
    model.input(encoderInput, DType::fp32, encoderShape);
    // The network takes `seed` and the joint the next one, so calls should use seeds at least 2
    // apart to get different weights.
    addRealSizeTdtPredictionNetwork(model, {static_cast<int>(kRealDepth), 2, static_cast<int>(kRealBlank)}, seed,
                                    "decoder_out");
    reshapeJointInputs(model, encoderInput, width, 1, "decoder_out");
    addRealSizeJoint(model, width, 1, seed + 1);
    model.output("h_out").output("c_out");
    return model;
}

// Dense FLOPs of one step of a real-size fused decoder fed `width` encoder channels.
double realSizeFusedStepFlops(std::int64_t width) {
    // The LSTM step plus one joint row: 31,989,760 for a raw frame and 31,498,240 for a projected
    // one.
    return kRealSizeLstmFlops + realSizeJointFlops(width, 1);
}

// The speculative path's models: the bare prediction network, the joint fed one raw frame, and the
// joint over kRealSizeBatchedFrames projected frames.
void writeRealSizeSpeculativeModels(const std::filesystem::path &folder, RealSizeMultilingualFlops &flops) {
    // The prediction network by itself, with its output and states returned, so that one decoder
    // result can be reused over several joint calls.
    ModelWriter decoder;
    addNemotronDecoderInputs(decoder);
    addRealSizeTdtPredictionNetwork(decoder, {static_cast<int>(kRealDepth), 2, static_cast<int>(kRealBlank)}, 17,
                                    "decoder_out");
    decoder.output("decoder_out").output("h_out").output("c_out");
    decoder.write(folder / "decoder.mlmodelc");

    // Takes the unprojected encoder frame, hence the 1024 channels.
    ModelWriter joint;
    joint.input("encoder", DType::fp32, {1, kRealDepth, 1}).input("decoder", DType::fp32, {1, kProjected, 1});
    reshapeJointInputs(joint, "encoder", kRealDepth, 1, "decoder");
    addRealSizeJoint(joint, kRealDepth, 1, 19);
    joint.write(folder / "joint.mlmodelc");

    // The row count is fixed in the model's shapes, so a caller with fewer frames still has to
    // fill all rows.
    constexpr std::int64_t rows = kRealSizeBatchedFrames;
    ModelWriter batched;
    batched.input("encoder_proj", DType::fp32, {1, rows, kProjected}).input("decoder", DType::fp32, {1, kProjected, 1});
    reshapeJointInputs(batched, "encoder_proj", kProjected, rows, "decoder");
    addRealSizeJoint(batched, kProjected, rows, 23);
    batched.write(folder / "joint_noencproj_batched.mlmodelc");

    // Fills the three speculative figures and leaves the others in `flops` as they are. The
    // batched figure is for a whole call, with the decoder projection counted once for all rows.
    flops.decoderPerStep = kRealSizeLstmFlops;
    flops.jointPerStep = realSizeJointFlops(kRealDepth, 1);
    flops.batchedJointPerCall = realSizeJointFlops(kProjected, rows);
}

// The identity on the first channels, with a hundredth of random weights added: the projected frame
// keeps the band levels where the stand-in joint reads them.
std::vector<float> realSizeProjection() {
    // The ones go on the diagonal at k × 1024 + k, so output channel k is input channel k plus a
    // faint mix of all 1024. Input channels from 640 up have no diagonal entry and reach the
    // output through that mix alone.
    RandomWeights random(7);
    auto weight = random.uniform(kProjected * kRealDepth, kRealDepth);
    for (auto &value : weight)
        value *= 1e-2F;
    for (std::int64_t k = 0; k < kProjected; ++k)
        weight[static_cast<std::size_t>(k * kRealDepth + k)] += 1.0F;
    return weight;
}

} // namespace

RealSizeMultilingualFlops writeRealSizeNemotronMultilingualFolder(const std::filesystem::path &folder,
                                                                  bool speculative) {
    std::filesystem::create_directories(folder);
    // The conformer gets the full 121 mel frames and the 56 frames of the real channel cache, so
    // that its attention works over the real context length.
    const auto shape = realSizeNemotronConformerShape(kTotalFrames, kRealChannelCache[2]);
    auto block = platform::ml::blocks::cacheAwareConformer(shape);
    ModelWriter &encoder = block.model;
    // The remaining inputs, "mel" among them, are already declared in the block's model; these
    // three complete the interface.
    encoder.input("mel_length", DType::int32, {1})
        .input("cache_len", DType::int32, {1})
        .input("prompt_id", DType::int32, {1});
    addToneBandFrames(encoder, "mel", kTotalFrames, frameMiddles(), kRealDepth, "standin_encoded", true);
    // Cuts the conformer's output to the 14 frames of the chunk and turns it to [1, 1024, 14], the
    // layout of the tone levels. The result is bounded to ±0.01 before the sum, so it adds load
    // without outweighing a sounding band.
    encoder
        .op("slice_by_size",
            {{"x", ref("random_encoded")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, kFrames, kRealDepth})}},
            {{"random_steps", DType::fp32, {1, kFrames, kRealDepth}}})
        .op("transpose", {{"x", ref("random_steps")}, {"perm", ints({0, 2, 1})}},
            {{"random_channels", DType::fp32, {1, kRealDepth, kFrames}}})
        .op("tanh", {{"x", ref("random_channels")}}, {{"random_squashed", DType::fp32, {1, kRealDepth, kFrames}}})
        .op("mul", {{"x", ref("random_squashed")}, {"y", f32(1e-2F)}},
            {{"random_faint", DType::fp32, {1, kRealDepth, kFrames}}})
        .op("add", {{"x", ref("standin_encoded")}, {"y", ref("random_faint")}},
            {{"encoded", DType::fp32, {1, kRealDepth, kFrames}}})
        .output("encoded");
    // Projects the mixed frames, so the projected path carries the same levels as "encoded".
    addProjection(encoder, "encoded", kRealDepth, realSizeProjection());
    encoder.op("add", {{"x", ref("cache_len")}, {"y", i32(kFrames)}}, {{"cache_len_out", DType::int32, {1}}})
        .output("cache_len_out");
    writePackage(encoder, folder / "encoder.mlpackage");

    realSizeFusedWriter("encoder", {1, kRealDepth, 1}, 11).write(folder / "decoder_joint.mlmodelc");
    realSizeFusedWriter("encoder_proj", {1, 1, kProjected}, 13).write(folder / "decoder_joint_noencproj.mlmodelc");
    std::ofstream(folder / "metadata.json") << multilingualMetadataJson(true);
    std::ofstream(folder / "tokenizer.json") << multilingualTokenizerJson(true);
    // Two operations per weight for 14 frames: 2 × 14 × 1024 × 640 = 18,350,080, added to the
    // conformer's own count.
    const double projection = 2.0 * kFrames * kRealDepth * kProjected;
    RealSizeMultilingualFlops flops{block.flops + projection, realSizeFusedStepFlops(kRealDepth),
                                    realSizeFusedStepFlops(kProjected)};
    // Without the speculative models their figures are not set here, so a caller should read them
    // only after asking for those models.
    if (speculative)
        writeRealSizeSpeculativeModels(folder, flops);
    return flops;
}

// Rounds the length up to a multiple of the chunk and fills with silence: with chunks of 1000
// samples, 2500 become 3000, while 3000 and 0 stay as they are.
std::vector<float> paddedToWholeChunks(const StreamingNemotronMultilingualAsrManager &manager,
                                       std::vector<float> audio) {
    const auto chunkSamples = static_cast<std::size_t>(manager.config().chunkSamples());
    audio.resize((audio.size() + chunkSamples - 1) / chunkSamples * chunkSamples, 0.0F);
    return audio;
}

// The length must be a whole number of chunks, as paddedToWholeChunks returns it, because each
// span takes a full chunk from `at`. Empty audio makes no call.
void streamWholeChunks(StreamingNemotronMultilingualAsrManager &manager, const std::vector<float> &audio) {
    const auto chunkSamples = static_cast<std::size_t>(manager.config().chunkSamples());
    for (std::size_t at = 0; at < audio.size(); at += chunkSamples) {
        const std::span<const float> chunk(audio.data() + at, chunkSamples);
        // Passes the following chunk along when there is a whole one. With 3000 samples in chunks
        // of 1000, the calls at 0 and 1000 get it (1000 + 2000 ≤ 3000) and the one at 2000 does
        // not.
        if (at + 2 * chunkSamples <= audio.size())
            manager.processChunk(chunk, std::span<const float>(audio.data() + at + chunkSamples, chunkSamples));
        else
            manager.processChunk(chunk);
    }
}

} // namespace sonvale::standins::asr
