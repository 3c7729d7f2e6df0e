/*
 * Builds, op by op, the networks of an end-of-utterance streaming transducer whose answers follow
 * tone bands instead of trained weights. The helpers are joined by tensor names: the encoder reads
 * "audio_signal", the joint reads "enc" and "dec", and the token decision reads "scores", so a
 * renamed tensor has to change at both ends. Chunk size matters to the encoder alone, through its
 * geometry; the decoder and joint have fixed shapes. The real-size writers keep that path and add
 * random layers of realistic cost, whose output is squashed and scaled to a hundredth before it
 * joins the tone levels.
 */
#include "asr-standins/EouStandInModels.hpp"

#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/ToneBandNetworks.hpp"
#include "asr-standins/ToneWords.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace sonvale::standins::asr {

namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kMels = 128;
constexpr std::int64_t kH = kEouEncoderHidden;
constexpr std::int64_t kPrediction = kPredictionHidden;
// The blank is the last class, so the count is its id plus one: 1026 + 1 = 1027.
constexpr std::int64_t kClasses = kEouBlankId + 1;
// Encoder width, layer count and blank id. The plain, fused and real-size decoders share this
// shape, so their "h" and "c" states have the same size.
constexpr TdtModelShape kDecoderShape{kEouEncoderHidden, 1, kEouBlankId};
// 17 is the layer count and 512 the encoder width; the two caches hold the width on different
// axes, last here and third in the time cache.
const Dims kChannelCache{17, 1, 70, 512};
const Dims kTimeCache{17, 1, 512, 8};

// Each decoded frame reads the mel frame at its middle, clear of word edges.
void addStandInEncoder(ModelWriter &model, const EouChunkGeometry &g, const std::string &output) {
    // With 8 mel frames per step and 8 encoder frames the indices are 4, 12, … 60, inside the 64
    // mel frames. With 4 per step they are 2, 6, 10 and 14 of 17. The minimum keeps an index
    // within the input should a geometry have too few mel frames.
    std::vector<std::int64_t> middles;
    for (std::int64_t t = 0; t < g.encoderFrames; ++t)
        middles.push_back(std::min<std::int64_t>(g.melFrames - 1, t * g.melFramesPerStep + g.melFramesPerStep / 2));
    addToneBandFrames(model, "audio_signal", g.melFrames, middles, kH, output);
}

// Fixes the class count, blank and end-of-utterance id for the separate joint, the fused model and
// the real-size joint, so that the three decide by one rule.
void addJointScores(ModelWriter &model, const std::string &encoder, const std::string &decoder,
                    const std::string &scores) {
    addToneWordJointScores(model, encoder, decoder, kH, kClasses, kEouBlankId, kEouId, scores);
}

// Declares the whole streaming interface. The tone detectors read "audio_signal" alone; the
// channel and time caches and the chunk count are read again in addCacheOutputs, which must
// therefore come after this.
void addEncoderInputs(ModelWriter &model, const EouChunkGeometry &g) {
    model.input("audio_signal", DType::fp32, {1, kMels, g.melFrames})
        .input("audio_length", DType::int32, {1})
        .input("pre_cache", DType::fp32, {1, kMels, g.preCacheSize})
        .input("cache_last_channel", DType::fp32, kChannelCache)
        .input("cache_last_time", DType::fp32, kTimeCache)
        .input("cache_last_channel_len", DType::int32, {1});
}

// The pre-encode cache becomes the chunk's last mel frames; the length counts the chunks.
void addCacheOutputs(ModelWriter &model, const EouChunkGeometry &g, bool passChannelAndTime) {
    // The slice starts at F − P and so ends on the last mel frame: for 160 ms at 17 − 16 = 1, for
    // 320 ms at 64 − 9 = 55. P may not exceed F, or the start would be negative.
    model
        .op("slice_by_size",
            {{"x", ref("audio_signal")},
             {"begin", ints({0, 0, g.melFrames - g.preCacheSize})},
             {"size", ints({1, kMels, g.preCacheSize})}},
            {{"new_pre_cache", DType::fp32, {1, kMels, g.preCacheSize}}})
        .op("add", {{"x", ref("cache_last_channel_len")}, {"y", i32(1)}},
            {{"new_cache_last_channel_len", DType::int32, {1}}})
        .output("new_pre_cache")
        .output("new_cache_last_channel_len");
    // Adding 1 to each cache per chunk lets a caller tell whether the outputs were really fed
    // back: after three chunks from zeros they hold 3.
    if (passChannelAndTime) {
        model
            .op("add", {{"x", ref("cache_last_channel")}, {"y", f32(1.0F)}},
                {{"new_cache_last_channel", DType::fp32, kChannelCache}})
            .op("add", {{"x", ref("cache_last_time")}, {"y", f32(1.0F)}},
                {{"new_cache_last_time", DType::fp32, kTimeCache}})
            .output("new_cache_last_channel")
            .output("new_cache_last_time");
    }
}

// Takes the best class over the last axis. Keeping that axis turns scores of [1, 1027] into the
// [1, 1] shape of "token_id".
void addTokenDecision(ModelWriter &model, const std::string &scores) {
    model
        .op("reduce_argmax", {{"x", ref(scores)}, {"axis", i32(-1)}, {"keep_dims", boolean(true)}},
            {{"token_id", DType::int32, {1, 1}}})
        .output("token_id");
}

// Drops the trailing frame axis of both inputs, since the joint works on [batch, channels]. The
// results are named "enc" and "dec", the names the callers hand to addJointScores.
void addJointInputs(ModelWriter &model) {
    model.input("encoder_step", DType::fp32, {1, kH, 1})
        .input("decoder_step", DType::fp32, {1, kPrediction, 1})
        .op("reshape", {{"x", ref("encoder_step")}, {"shape", ints({1, kH})}}, {{"enc", DType::fp32, {1, kH}}})
        .op("reshape", {{"x", ref("decoder_step")}, {"shape", ints({1, kPrediction})}},
            {{"dec", DType::fp32, {1, kPrediction}}});
}

} // namespace

// Values stand in the order of the struct's fields. In each row the mel frames are the samples ÷
// 160 plus one (2560 ÷ 160 + 1 = 17), and encoder frames × mel frames per step stay within them (4
// × 4 = 16). A new size has to keep both that bound and P ≤ F.
EouChunkGeometry eouChunkGeometry(int chunkMs) {
    switch (chunkMs) {
    case 160:
        return {2560, 17, 16, 4, 4};
    case 320:
        return {10080, 64, 9, 8, 8};
    case 1280:
        return {20480, 129, 16, 8, 16};
    default:
        throw std::invalid_argument("no end-of-utterance chunk of " + std::to_string(chunkMs) + " ms");
    }
}

// An unknown chunk size throws here, before a model is built or written.
void writeEouStreamingEncoderModel(const std::filesystem::path &bundle, int chunkMs) {
    const EouChunkGeometry g = eouChunkGeometry(chunkMs);
    ModelWriter model;
    addEncoderInputs(model, g);
    addStandInEncoder(model, g, "encoded_output");
    model.output("encoded_output");
    addCacheOutputs(model, g, true);
    model.write(bundle);
}

void writeEouJointDecisionModel(const std::filesystem::path &bundle) {
    ModelWriter model;
    addJointInputs(model);
    addJointScores(model, "enc", "dec", "scores");
    addTokenDecision(model, "scores");
    model.write(bundle);
}

void writeEouDecoderModel(const std::filesystem::path &bundle) {
    writeTdtDecoderModel(bundle, kDecoderShape);
}

void writeEouFusedModel(const std::filesystem::path &bundle) {
    ModelWriter model;
    model.input("targets", DType::int32, {1, 1})
        .input("h_in", DType::fp32, {1, 1, kPrediction})
        .input("c_in", DType::fp32, {1, 1, kPrediction})
        .input("encoder_step", DType::fp32, {1, kH, 1});
    // The prediction network returns the name of its output tensor, which is reshaped to the
    // joint's "dec". It has already taken in "targets", so "h_out" and "c_out" are the states
    // after that token.
    const std::string y = addTdtStandInPredictionNetwork(model, kDecoderShape);
    model.op("reshape", {{"x", ref(y)}, {"shape", ints({1, kPrediction})}}, {{"dec", DType::fp32, {1, kPrediction}}})
        .op("reshape", {{"x", ref("encoder_step")}, {"shape", ints({1, kH})}}, {{"enc", DType::fp32, {1, kH}}});
    addJointScores(model, "enc", "dec", "scores");
    addTokenDecision(model, "scores");
    model.output("h_out").output("c_out").write(bundle);
}

// Later writes replace earlier ones, so the placeholders come first and the tone words' pieces go
// over them. Ids above the end-of-utterance token, the blank among them, get no entry.
std::string eouVocabularyJson() {
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int id = 0; id < kEouId; ++id)
        vocabulary[std::to_string(id)] = "<" + std::to_string(id) + ">";
    for (const auto &[token, piece] : toneWordPieces())
        vocabulary[std::to_string(token)] = piece;
    vocabulary[std::to_string(kEouId)] = "<EOU>";
    return vocabulary.dump();
}

// The folder is created first because neither the stream for "vocab.json" nor a plain file write
// makes missing directories. An existing folder is kept and its files of these names are written
// anew.
void writeEouRepository(const std::filesystem::path &folder, int chunkMs) {
    std::filesystem::create_directories(folder);
    writeEouStreamingEncoderModel(folder / "streaming_encoder.mlmodelc", chunkMs);
    writeEouDecoderModel(folder / "decoder.mlmodelc");
    writeEouJointDecisionModel(folder / "joint_decision.mlmodelc");
    writeEouFusedModel(folder / "decoder_joint_decision_fused.mlmodelc");
    std::ofstream(folder / "vocab.json") << eouVocabularyJson();
}

// MARK: - Real-size copies

double writeRealSizeEouStreamingEncoderModel(const std::filesystem::path &bundle, int chunkMs) {
    const EouChunkGeometry g = eouChunkGeometry(chunkMs);
    // The conformer block brings its own model, with the mel input and caches already declared
    // under the names set by its shape; the code below extends that same model through a
    // reference.
    platform::ml::blocks::CacheAwareConformerShape shape;
    shape.output = "random_encoded";
    shape.frames = g.melFrames;
    shape.preCacheFrames = g.preCacheSize;
    auto block = platform::ml::blocks::cacheAwareConformer(shape);
    ModelWriter &model = block.model;
    const std::int64_t frames = platform::ml::blocks::cacheAwareConformerFrames(shape), T = g.encoderFrames;
    model.input("audio_length", DType::int32, {1}).input("cache_last_channel_len", DType::int32, {1});
    addStandInEncoder(model, g, "standin_encoded");
    // The random frames (as many as the stand-in's, repeated when the chunk yields fewer) are added
    // faintly, so that the decisions still follow the tone words.
    std::string random = "random_encoded";
    // Each round appends one more copy under a new name, as a tensor name can be defined once.
    // With 3 random frames and T = 4, one round gives 6 frames, and the slice below keeps the
    // first 4.
    std::int64_t have = frames;
    while (have < T) {
        model.op("concat",
                 {{"values", tuple({random, "random_encoded"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
                 {{random + "_more", DType::fp32, {1, have + frames, kH}}});
        random += "_more";
        have += frames;
    }
    model
        .op("slice_by_size", {{"x", ref(random)}, {"begin", ints({0, 0, 0})}, {"size", ints({1, T, kH})}},
            {{"random_steps", DType::fp32, {1, T, kH}}})
        .op("transpose", {{"x", ref("random_steps")}, {"perm", ints({0, 2, 1})}},
            {{"random_channels", DType::fp32, {1, kH, T}}})
        .op("tanh", {{"x", ref("random_channels")}}, {{"random_squashed", DType::fp32, {1, kH, T}}})
        .op("mul", {{"x", ref("random_squashed")}, {"y", f32(1e-2F)}}, {{"random_faint", DType::fp32, {1, kH, T}}})
        .op("add", {{"x", ref("standin_encoded")}, {"y", ref("random_faint")}},
            {{"encoded_output", DType::fp32, {1, kH, T}}})
        .output("encoded_output");
    // False leaves out the +1 placeholders for the channel and time caches; the new pre-encode
    // cache and the chunk count are still added.
    addCacheOutputs(model, g, false);
    model.write(bundle);
    return block.flops;
}

void writeRealSizeEouDecoderModel(const std::filesystem::path &bundle, std::uint32_t seed) {
    writeRealSizeTdtDecoderModel(bundle, kDecoderShape, seed);
}

// Four LSTM gates, each with 640 × (640 input + 640 state) weights, at two operations per weight:
// 2 × 4 × 640 × 1280 = 6,553,600. Biases and activations are not counted.
double realSizeEouDecoderStepFlops() {
    return 2.0 * 4.0 * kPrediction * (kPrediction + kPrediction);
}

// Encoder projection, decoder projection and output layer: 2 × (640 × 512 + 640 × 640 + 1027 ×
// 640) = 2,789,120.
double realSizeEouJointStepFlops() {
    return 2.0 * (kPrediction * kH + kPrediction * kPrediction + kClasses * kPrediction);
}

void writeRealSizeEouJointDecisionModel(const std::filesystem::path &bundle, std::uint32_t seed) {
    RandomWeights random(seed);
    ModelWriter model;
    addJointInputs(model);
    addJointScores(model, "enc", "dec", "standin_scores");
    // The weights are drawn from one seeded generator in this order, so a draw added or moved
    // changes those after it. The decoder projection needs no bias, as the two projections are
    // summed and the encoder's already has one. The tone scores are called "standin_scores" to
    // leave "scores" for the final sum.
    model.constant("enc_w", DType::fp32, {kPrediction, kH}, random.uniform(kPrediction * kH, kH))
        .constant("enc_b", DType::fp32, {kPrediction}, random.uniform(kPrediction, kH))
        .constant("dec_w", DType::fp32, {kPrediction, kPrediction},
                  random.uniform(kPrediction * kPrediction, kPrediction))
        .constant("out_w", DType::fp32, {kClasses, kPrediction}, random.uniform(kClasses * kPrediction, kPrediction))
        .constant("out_b", DType::fp32, {kClasses}, random.uniform(kClasses, kPrediction))
        .op("linear", {{"x", ref("enc")}, {"weight", ref("enc_w")}, {"bias", ref("enc_b")}},
            {{"enc_proj", DType::fp32, {1, kPrediction}}})
        .op("linear", {{"x", ref("dec")}, {"weight", ref("dec_w")}}, {{"dec_proj", DType::fp32, {1, kPrediction}}})
        .op("add", {{"x", ref("enc_proj")}, {"y", ref("dec_proj")}}, {{"joint_sum", DType::fp32, {1, kPrediction}}})
        .op("relu", {{"x", ref("joint_sum")}}, {{"joint_hidden", DType::fp32, {1, kPrediction}}})
        .op("linear", {{"x", ref("joint_hidden")}, {"weight", ref("out_w")}, {"bias", ref("out_b")}},
            {{"random_scores", DType::fp32, {1, kClasses}}})
        .op("tanh", {{"x", ref("random_scores")}}, {{"squashed", DType::fp32, {1, kClasses}}})
        .op("mul", {{"x", ref("squashed")}, {"y", f32(1e-2F)}}, {{"faint", DType::fp32, {1, kClasses}}})
        .op("add", {{"x", ref("standin_scores")}, {"y", ref("faint")}}, {{"scores", DType::fp32, {1, kClasses}}});
    addTokenDecision(model, "scores");
    model.write(bundle);
}

// Writes no fused model. The result covers the encoder alone; the decoder and joint costs come per
// step from the two functions above.
double writeRealSizeEouRepository(const std::filesystem::path &folder, int chunkMs) {
    std::filesystem::create_directories(folder);
    const double flops = writeRealSizeEouStreamingEncoderModel(folder / "streaming_encoder.mlmodelc", chunkMs);
    writeRealSizeEouDecoderModel(folder / "decoder.mlmodelc");
    writeRealSizeEouJointDecisionModel(folder / "joint_decision.mlmodelc");
    std::ofstream(folder / "vocab.json") << eouVocabularyJson();
    return flops;
}

} // namespace sonvale::standins::asr
