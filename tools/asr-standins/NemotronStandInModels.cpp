/*
 * Builds small neural network graphs that stand in for a streaming transducer's encoder, decoder
 * and joint, and writes them with their metadata and vocabulary into a folder laid out like a
 * model repository. The helpers append inputs, operations and outputs to a ModelWriter passed by
 * reference and find each other's tensors by name, so the names are the contract between them. The
 * encoder turns mel frames into tone-band frames, the prediction network turns a token and its
 * state into a decoder vector, and the joint scores the two together. A second set of writers adds
 * random full-width layers whose faint output is mixed into the same tone-driven results.
 */
#include "asr-standins/NemotronStandInModels.hpp"

#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/ToneBandNetworks.hpp"
#include "asr-standins/ToneWords.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace sonvale::standins::asr {

namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kMels = 128;
constexpr std::int64_t kCarried = 9;
constexpr std::int64_t kPrediction = kPredictionHidden;
// Blank takes the last class, right after the vocabulary: with blank 1024 there are 1025 logits
// per frame.
constexpr std::int64_t kClasses = kNemotronBlankId + 1;
constexpr std::int64_t kRealDepth = 1024;
const Dims kStandInChannelCache{1, 2, 4, 8};
const Dims kStandInTimeCache{1, 2, 8, 2};
// Element 2, the 70, is also read as the conformer's cache length when the real-size encoder is
// built, so the order of the dimensions matters.
const Dims kRealChannelCache{1, 24, 70, 1024};
const Dims kRealTimeCache{1, 24, 1024, 8};

// A latchSlot of -1 means no latch; the writers below treat 0 and above as a slot in use. The 2
// agrees with the leading dimension of h_in and c_in.
TdtModelShape decoderShape(std::int64_t depth, int latchSlot = -1) {
    return {static_cast<int>(depth), 2, kNemotronBlankId, latchSlot};
}

// Pass withMel as false when the graph already has the mel and cache inputs, as the conformer
// block does under these same names; only the two length inputs are then added.
void addEncoderInputs(ModelWriter &model, std::int64_t totalFrames, const Dims &channel, const Dims &time,
                      bool withMel) {
    if (withMel)
        model.input("mel", DType::fp32, {1, kMels, totalFrames})
            .input("cache_channel", DType::fp32, channel)
            .input("cache_time", DType::fp32, time);
    model.input("mel_length", DType::int32, {1}).input("cache_len", DType::int32, {1});
}

// Encoder frame t reads the mel frame in the middle of its 80 ms, after the carried frames.
void addStandInFrames(ModelWriter &model, int chunkMs, std::int64_t depth, const std::string &output) {
    const std::int64_t chunk = nemotronChunkMelFrames(chunkMs);
    std::vector<std::int64_t> middles;
    // For 1120 ms the chunk has 112 mel frames and gives 14 encoder frames: the first reads mel
    // frame 9 + 0 + 4 = 13 and the last 9 + 104 + 4 = 117, out of 121.
    for (std::int64_t t = 0; t < chunk / 8; ++t)
        middles.push_back(kCarried + 8 * t + 4);
    addToneBandFrames(model, "mel", kCarried + chunk, middles, depth, output);
}

void addCacheOutputs(ModelWriter &model, const Dims &channel, const Dims &time, bool channelAndTime) {
    model.op("add", {{"x", ref("cache_len")}, {"y", i32(1)}}, {{"cache_len_out", DType::int32, {1}}})
        .output("cache_len_out");
    // False when the graph already produces both cache outputs itself, as the conformer block does
    // under these names.
    if (channelAndTime)
        model.op("add", {{"x", ref("cache_channel")}, {"y", f32(1.0F)}}, {{"cache_channel_out", DType::fp32, channel}})
            .op("add", {{"x", ref("cache_time")}, {"y", f32(1.0F)}}, {{"cache_time_out", DType::fp32, time}})
            .output("cache_channel_out")
            .output("cache_time_out");
}

// Expects scores of shape [1, kClasses]; the reshape only adds axes and leaves the values and
// their order alone.
void addLogits(ModelWriter &model, const std::string &scores) {
    model
        .op("reshape", {{"x", ref(scores)}, {"shape", ints({1, 1, 1, kClasses})}},
            {{"logits", DType::fp32, {1, 1, 1, kClasses}}})
        .output("logits");
}

// Takes one encoder frame and one decoder vector, and drops their trailing axis. The results are
// named "enc" and "dec", which the callers hand on to the joint scoring by name.
void addJointInputs(ModelWriter &model, std::int64_t depth) {
    model.input("encoder", DType::fp32, {1, depth, 1})
        .input("decoder", DType::fp32, {1, kPrediction, 1})
        .op("reshape", {{"x", ref("encoder")}, {"shape", ints({1, depth})}}, {{"enc", DType::fp32, {1, depth}}})
        .op("reshape", {{"x", ref("decoder")}, {"shape", ints({1, kPrediction})}},
            {{"dec", DType::fp32, {1, kPrediction}}});
}

// Multiplying by one passes 16 values through unchanged, so the bundle loads and runs but computes
// no mel features.
void writePreprocessorPlaceholder(const std::filesystem::path &bundle) {
    ModelWriter()
        .input("audio_signal", DType::fp32, {1, 16})
        .op("mul", {{"x", ref("audio_signal")}, {"y", f32(1.0F)}}, {{"mel", DType::fp32, {1, 16}}})
        .output("mel")
        .write(bundle);
}

// The folder must exist already, since opening an output stream creates no directories; both
// repository writers create it first.
void writeSideFiles(const std::filesystem::path &folder, int chunkMs, bool realSize) {
    std::ofstream(folder / "metadata.json") << nemotronMetadataJson(chunkMs, realSize);
    std::ofstream(folder / "tokenizer.json") << nemotronTokenizerJson();
    writePreprocessorPlaceholder(folder / "preprocessor.mlmodelc");
}

} // namespace

// One mel frame covers 10 ms. Each accepted length gives a multiple of 8 frames, so the division
// by 8 elsewhere is exact: 7, 14 or 28 encoder frames. Any other length throws.
int nemotronChunkMelFrames(int chunkMs) {
    switch (chunkMs) {
    case 560:
        return 56;
    case 1120:
        return 112;
    case 2240:
        return 224;
    default:
        throw std::invalid_argument("no Nemotron chunk of " + std::to_string(chunkMs) + " ms");
    }
}

// With zeros set, the tone-band frames are still computed from the mel input but go under another
// name and are multiplied by 0, so "encoded" keeps its name and shape and carries no tone.
void writeNemotronEncoderModel(const std::filesystem::path &bundle, int chunkMs, bool zeros) {
    const std::int64_t chunk = nemotronChunkMelFrames(chunkMs), T = chunk / 8, D = kNemotronStandInDepth;
    ModelWriter model;
    addEncoderInputs(model, kCarried + chunk, kStandInChannelCache, kStandInTimeCache, true);
    addStandInFrames(model, chunkMs, D, zeros ? "standin_encoded" : "encoded");
    if (zeros)
        model.op("mul", {{"x", ref("standin_encoded")}, {"y", f32(0.0F)}}, {{"encoded", DType::fp32, {1, D, T}}});
    model.output("encoded");
    addCacheOutputs(model, kStandInChannelCache, kStandInTimeCache, true);
    model.write(bundle);
}

// Shared by the separate decoder and the fused model, and called before the prediction network is
// added. The reshape leaves the token's shape as it is and gives it the name "targets".
void addNemotronDecoderInputs(ModelWriter &model) {
    model.input("token", DType::int32, {1, 1})
        .input("token_length", DType::int32, {1})
        .input("h_in", DType::fp32, {2, 1, kPrediction})
        .input("c_in", DType::fp32, {2, 1, kPrediction})
        .op("reshape", {{"x", ref("token")}, {"shape", ints({1, 1})}}, {{"targets", DType::int32, {1, 1}}});
}

// The encoder and decoder arguments are names of tensors already flattened to [1, depth] and [1,
// kPrediction]. The latch flag has to agree with the prediction network that produced the decoder
// vector.
void addNemotronToneJoint(ModelWriter &model, const std::string &encoder, const std::string &decoder,
                          std::int64_t depth, bool nearTie, bool latch) {
    addToneWordJointScores(model, encoder, decoder, depth, kClasses, kNemotronBlankId, std::nullopt, "scores", nearTie,
                           1, latch);
    addLogits(model, "scores");
}

// Returns the graph unwritten, so the caller chooses where it goes. The output is reshaped to [1,
// kPrediction, 1] because that is the shape the separate joint takes as "decoder".
ModelWriter nemotronDecoderWriter(int latchSlot) {
    ModelWriter model;
    addNemotronDecoderInputs(model);
    const std::string y = addTdtStandInPredictionNetwork(model, decoderShape(kNemotronStandInDepth, latchSlot));
    model
        .op("reshape", {{"x", ref(y)}, {"shape", ints({1, kPrediction, 1})}},
            {{"decoder_out", DType::fp32, {1, kPrediction, 1}}})
        .output("decoder_out")
        .output("h_out")
        .output("c_out");
    return model;
}

// The joint keeps no state, so it needs to know only whether a latch exists, not its slot. When
// decoder and joint are written separately, give both the same latchSlot.
ModelWriter nemotronJointWriter(bool nearTie, int latchSlot) {
    ModelWriter model;
    addJointInputs(model, kNemotronStandInDepth);
    addNemotronToneJoint(model, "enc", "dec", kNemotronStandInDepth, nearTie, latchSlot >= 0);
    return model;
}

// Runs the prediction network and the joint in one call. The decoder vector stays inside the
// graph; the outputs are the logits and the new state. One latchSlot sets both halves, so they
// cannot disagree.
ModelWriter nemotronDecoderJointWriter(bool nearTie, int latchSlot) {
    const std::int64_t D = kNemotronStandInDepth;
    ModelWriter model;
    addNemotronDecoderInputs(model);
    model.input("encoder", DType::fp32, {1, D, 1});
    const std::string y = addTdtStandInPredictionNetwork(model, decoderShape(D, latchSlot));
    model.op("reshape", {{"x", ref(y)}, {"shape", ints({1, kPrediction})}}, {{"dec", DType::fp32, {1, kPrediction}}})
        .op("reshape", {{"x", ref("encoder")}, {"shape", ints({1, D})}}, {{"enc", DType::fp32, {1, D}}});
    addNemotronToneJoint(model, "enc", "dec", D, nearTie, latchSlot >= 0);
    model.output("h_out").output("c_out");
    return model;
}

void writeNemotronDecoderModel(const std::filesystem::path &bundle) {
    nemotronDecoderWriter().write(bundle);
}

void writeNemotronJointModel(const std::filesystem::path &bundle) {
    nemotronJointWriter().write(bundle);
}

void writeNemotronDecoderJointModel(const std::filesystem::path &bundle) {
    nemotronDecoderJointWriter().write(bundle);
}

// The vocabulary size leaves out blank, so it is one less than the number of logits. For 1120 ms
// the total is 9 + 112 = 121 mel frames. The realSize flag changes only the encoder width and the
// two cache shapes, which must match the encoder written beside this file.
std::string nemotronMetadataJson(int chunkMs, bool realSize) {
    const std::int64_t chunk = nemotronChunkMelFrames(chunkMs);
    nlohmann::json metadata{{"sample_rate", 16000},
                            {"mel_features", kMels},
                            {"chunk_mel_frames", chunk},
                            {"chunk_ms", chunkMs},
                            {"pre_encode_cache", kCarried},
                            {"total_mel_frames", kCarried + chunk},
                            {"vocab_size", kNemotronBlankId},
                            {"blank_idx", kNemotronBlankId},
                            {"encoder_dim", realSize ? kRealDepth : kNemotronStandInDepth},
                            {"decoder_hidden", kPrediction},
                            {"decoder_layers", 2},
                            {"cache_channel_shape", realSize ? kRealChannelCache : kStandInChannelCache},
                            {"cache_time_shape", realSize ? kRealTimeCache : kStandInTimeCache}};
    return metadata.dump(2);
}

std::string nemotronTokenizerJson() {
    nlohmann::json vocabulary = nlohmann::json::object();
    // Every id below blank gets a placeholder, such as "<7>" for 7; blank itself has no entry.
    for (int id = 0; id < kNemotronBlankId; ++id)
        vocabulary[std::to_string(id)] = "<" + std::to_string(id) + ">";
    // Runs after the placeholders because it overwrites them with the tone words' pieces; the
    // other way round, the words would be lost.
    for (const auto &[token, piece] : toneWordPieces())
        vocabulary[std::to_string(token)] = piece;
    return vocabulary.dump();
}

void writeNemotronRepository(const std::filesystem::path &folder, int chunkMs, bool zeroEncoder) {
    // Also creates the folder itself, which the later writes rely on.
    std::filesystem::create_directories(folder / "encoder");
    writeNemotronEncoderModel(folder / "encoder" / "encoder_int8.mlmodelc", chunkMs, zeroEncoder);
    writeNemotronDecoderModel(folder / "decoder.mlmodelc");
    writeNemotronJointModel(folder / "joint.mlmodelc");
    writeNemotronDecoderJointModel(folder / "decoder_joint.mlmodelc");
    writeSideFiles(folder, chunkMs, false);
}

// MARK: - Real-size copies

double realSizeNemotronDecoderStepFlops() {
    // Two operations per multiply-add, two LSTM layers, four gates, and a weight matrix over input
    // plus hidden state. With a width of 640 this is 16 × 640 × 1280 = 13,107,200.
    return 2.0 * 2.0 * 4.0 * kPrediction * (kPrediction + kPrediction);
}

double realSizeNemotronJointStepFlops() {
    // One term for each linear layer of the real-size joint: encoder projection, decoder
    // projection and output. With 640, 1024 and 1025 this is 2 × (655,360 + 409,600 + 656,000) =
    // 3,441,920. Keep it in step with the weight shapes below.
    return 2.0 * (kPrediction * kRealDepth + kPrediction * kPrediction + kClasses * kPrediction);
}

platform::ml::blocks::CacheAwareConformerShape realSizeNemotronConformerShape(std::int64_t frames,
                                                                              std::int64_t cacheFrames) {
    platform::ml::blocks::CacheAwareConformerShape shape;
    shape.melInput = "mel";
    shape.channelCacheInput = "cache_channel";
    shape.timeCacheInput = "cache_time";
    shape.output = "random_encoded";
    shape.channelCacheOutput = "cache_channel_out";
    shape.timeCacheOutput = "cache_time_out";
    shape.frames = frames;
    // Zero because the caller already counts the carried frames in `frames`.
    shape.preCacheFrames = 0;
    shape.width = kRealDepth;
    shape.layers = 24;
    shape.cacheFrames = cacheFrames;
    shape.layersFirst = false;
    return shape;
}

// Returns the operation count of the encoder's conformer block alone; the decoder and joint steps
// are counted by the two functions above.
double writeRealSizeNemotronRepository(const std::filesystem::path &folder, int chunkMs) {
    std::filesystem::create_directories(folder / "encoder");
    const std::int64_t chunk = nemotronChunkMelFrames(chunkMs), T = chunk / 8;

    const auto shape = realSizeNemotronConformerShape(kCarried + chunk, kRealChannelCache[2]);
    auto block = platform::ml::blocks::cacheAwareConformer(shape);
    // A reference into the block, so the operations below extend the conformer's own graph.
    ModelWriter &encoder = block.model;
    addEncoderInputs(encoder, shape.frames, kRealChannelCache, kRealTimeCache, false);
    addStandInFrames(encoder, chunkMs, kRealDepth, "standin_encoded");
    // Keeps the first T steps, then swaps time and channels to match the tone frames. The tanh and
    // the factor 0.01 hold the random part within ±0.01, so the tone levels still decide the
    // result while the conformer's work stays on the path to the output.
    encoder
        .op("slice_by_size",
            {{"x", ref("random_encoded")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, T, kRealDepth})}},
            {{"random_steps", DType::fp32, {1, T, kRealDepth}}})
        .op("transpose", {{"x", ref("random_steps")}, {"perm", ints({0, 2, 1})}},
            {{"random_channels", DType::fp32, {1, kRealDepth, T}}})
        .op("tanh", {{"x", ref("random_channels")}}, {{"random_squashed", DType::fp32, {1, kRealDepth, T}}})
        .op("mul", {{"x", ref("random_squashed")}, {"y", f32(1e-2F)}},
            {{"random_faint", DType::fp32, {1, kRealDepth, T}}})
        .op("add", {{"x", ref("standin_encoded")}, {"y", ref("random_faint")}},
            {{"encoded", DType::fp32, {1, kRealDepth, T}}})
        .output("encoded");
    addCacheOutputs(encoder, kRealChannelCache, kRealTimeCache, false);
    encoder.write(folder / "encoder" / "encoder_int8.mlmodelc");

    ModelWriter decoder;
    addNemotronDecoderInputs(decoder);
    addRealSizeTdtPredictionNetwork(decoder, decoderShape(kRealDepth), 1, "decoder_out");
    decoder.output("decoder_out").output("h_out").output("c_out").write(folder / "decoder.mlmodelc");

    // All three weight matrices are drawn in turn from this one generator, so reordering or
    // resizing a draw changes the ones after it.
    RandomWeights random(2);
    ModelWriter joint;
    addJointInputs(joint, kRealDepth);
    // Named "standin_scores" because "scores" is kept for the sum with the random part. Each class
    // moves by at most 0.01, so a class leading by more than 0.02 stays ahead.
    addToneWordJointScores(joint, "enc", "dec", kRealDepth, kClasses, kNemotronBlankId, std::nullopt, "standin_scores");
    joint
        .constant("enc_w", DType::fp32, {kPrediction, kRealDepth}, random.uniform(kPrediction * kRealDepth, kRealDepth))
        .constant("dec_w", DType::fp32, {kPrediction, kPrediction},
                  random.uniform(kPrediction * kPrediction, kPrediction))
        .constant("out_w", DType::fp32, {kClasses, kPrediction}, random.uniform(kClasses * kPrediction, kPrediction))
        .op("linear", {{"x", ref("enc")}, {"weight", ref("enc_w")}}, {{"enc_proj", DType::fp32, {1, kPrediction}}})
        .op("linear", {{"x", ref("dec")}, {"weight", ref("dec_w")}}, {{"dec_proj", DType::fp32, {1, kPrediction}}})
        .op("add", {{"x", ref("enc_proj")}, {"y", ref("dec_proj")}}, {{"joint_sum", DType::fp32, {1, kPrediction}}})
        .op("relu", {{"x", ref("joint_sum")}}, {{"joint_hidden", DType::fp32, {1, kPrediction}}})
        .op("linear", {{"x", ref("joint_hidden")}, {"weight", ref("out_w")}},
            {{"random_scores", DType::fp32, {1, kClasses}}})
        .op("tanh", {{"x", ref("random_scores")}}, {{"squashed", DType::fp32, {1, kClasses}}})
        .op("mul", {{"x", ref("squashed")}, {"y", f32(1e-2F)}}, {{"faint", DType::fp32, {1, kClasses}}})
        .op("add", {{"x", ref("standin_scores")}, {"y", ref("faint")}}, {{"scores", DType::fp32, {1, kClasses}}});
    addLogits(joint, "scores");
    joint.write(folder / "joint.mlmodelc");

    writeSideFiles(folder, chunkMs, true);
    return block.flops;
}

} // namespace sonvale::standins::asr
