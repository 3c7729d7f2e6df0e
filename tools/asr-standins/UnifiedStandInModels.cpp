#include "asr-standins/UnifiedStandInModels.hpp"

#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/ToneBandNetworks.hpp"
#include "asr-standins/ToneWords.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace sonvale::standins::asr {

namespace {

using namespace platform::ml::writer;
// The repository's file names.
namespace names {
constexpr const char *offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
constexpr const char *decoderFile = "parakeet_unified_decoder.mlmodelc";
constexpr const char *jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
constexpr const char *vocab = "vocab.json";
constexpr const char *metadata = "metadata.json";
} // namespace names

constexpr std::int64_t kMels = 128;
constexpr std::int64_t kH = kUnifiedEncoderHidden;
constexpr std::int64_t kPrediction = kPredictionHidden;
constexpr std::int64_t kClasses = kUnifiedBlankId + 1;
// The 2 is the number of decoder layers; unifiedMetadataJson and realSizeUnifiedDecoderStepFlops
// repeat it as literals, so all three change together.
constexpr TdtModelShape kDecoderShape{kUnifiedEncoderHidden, 2, kUnifiedBlankId};
constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kFrameSamples = 1280;
constexpr std::int64_t kOfflineWindowSamples = 15 * kRate;
constexpr float kFaintScale = 1e-2F;

// Left, chunk and right frames all count: {70, 13, 13} gives 96 frames, 96 × 1280 = 122880
// samples.
std::int64_t windowSamplesOf(const std::int64_t (&context)[3]) {
    return (context[0] + context[1] + context[2]) * kFrameSamples;
}

// {70, 13, 13} gives "…_streaming_70_13_13_int8.mlmodelc". The command-line tool spells that name
// out itself for the real-size repository, so a change of pattern has to be made there too.
std::string streamingEncoderFile(const std::int64_t (&context)[3]) {
    return "parakeet_unified_encoder_streaming_" + std::to_string(context[0]) + "_" + std::to_string(context[1]) + "_" +
           std::to_string(context[2]) + "_int8.mlmodelc";
}

// Each encoder frame reads the mel frame at its middle, clear of word edges.
void addStandInEncoder(ModelWriter &model, std::int64_t melFrames, const std::string &output) {
    std::vector<std::int64_t> middles;
    // Frame 0 reads mel frame 4 and frame 1 reads 12; with 769 mel frames the 96th and last reads
    // 764.
    for (std::int64_t t = 0; t < melFrames / 8; ++t)
        middles.push_back(std::min<std::int64_t>(melFrames - 1, 8 * t + 4));
    addNormalizedToneBandFrames(model, "mel", "mel_length", melFrames, middles, kH, output);
}

void addEncoderInterface(ModelWriter &model, std::int64_t melFrames) {
    model.input("mel", DType::fp32, {1, kMels, melFrames}).input("mel_length", DType::int32, {1});
}

// Rounds down, so a partial group of eight mel frames is not counted: a mel_length of 100 gives 12
// encoder frames. The caller must already have declared "mel_length".
void addEncoderLength(ModelWriter &model) {
    model.op("floor_div", {{"x", ref("mel_length")}, {"y", i32(8)}}, {{"encoder_length", DType::int32, {1}}})
        .output("encoder_length");
}

// Drops the trailing time axis of one step, leaving "enc" and "dec" as the rows that the score ops
// read by name.
void addJointInputs(ModelWriter &model) {
    model.input("encoder_step", DType::fp32, {1, kH, 1})
        .input("decoder_step", DType::fp32, {1, kPrediction, 1})
        .op("reshape", {{"x", ref("encoder_step")}, {"shape", ints({1, kH})}}, {{"enc", DType::fp32, {1, kH}}})
        .op("reshape", {{"x", ref("decoder_step")}, {"shape", ints({1, kPrediction})}},
            {{"dec", DType::fp32, {1, kPrediction}}});
}

// Expects `scores` as [1, kClasses], already produced by an earlier op. Softmax keeps the order of
// the scores, so the largest probability belongs to the token that argmax picked.
void addDecision(ModelWriter &model, const std::string &scores) {
    model
        .op("reduce_argmax", {{"x", ref(scores)}, {"axis", i32(-1)}, {"keep_dims", boolean(true)}},
            {{"token_id", DType::int32, {1, 1}}})
        .op("softmax", {{"x", ref(scores)}, {"axis", i32(-1)}}, {{"probabilities", DType::fp32, {1, kClasses}}})
        .op("reduce_max", {{"x", ref("probabilities")}, {"axes", ints({-1})}, {"keep_dims", boolean(true)}},
            {{"token_prob", DType::fp32, {1, 1}}})
        .output("token_id")
        .output("token_prob");
}

void writeText(const std::filesystem::path &file, const std::string &text) {
    std::ofstream(file) << text;
}

} // namespace

// One mel frame per 160 samples makes eight per encoder frame; the extra one is lost again in the
// division by 8, so 122880 samples give 769 mel frames and 96 encoder frames.
std::int64_t unifiedMelFrames(std::int64_t windowSamples) {
    return windowSamples / 160 + 1;
}

void writeUnifiedEncoderModel(const std::filesystem::path &bundle, std::int64_t windowSamples) {
    const std::int64_t F = unifiedMelFrames(windowSamples);
    ModelWriter model;
    addEncoderInterface(model, F);
    addStandInEncoder(model, F, "encoder");
    model.output("encoder");
    addEncoderLength(model);
    model.write(bundle);
}

void writeUnifiedDecoderModel(const std::filesystem::path &bundle) {
    writeTdtDecoderModel(bundle, kDecoderShape);
}

void writeUnifiedJointDecisionModel(const std::filesystem::path &bundle) {
    ModelWriter model;
    addJointInputs(model);
    addToneWordJointScores(model, "enc", "dec", kH, kClasses, kUnifiedBlankId, std::nullopt, "scores");
    addDecision(model, "scores");
    model.write(bundle);
}

// Later writes replace earlier ones: placeholders first, then the tone words' pieces, then the
// overrides, which therefore win on a shared token. The keys are decimal strings, and the blank
// gets no entry of its own.
std::string unifiedVocabularyJson(const std::vector<std::pair<int, std::string>> &overrides) {
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int id = 0; id < kUnifiedBlankId; ++id)
        vocabulary[std::to_string(id)] = "<" + std::to_string(id) + ">";
    for (const auto &[token, piece] : toneWordPieces())
        vocabulary[std::to_string(token)] = piece;
    for (const auto &[token, piece] : overrides)
        vocabulary[std::to_string(token)] = piece;
    return vocabulary.dump();
}

std::string unifiedMetadataJson() {
    return nlohmann::json{{"sample_rate", kRate},          {"frame_samples", kFrameSamples},
                          {"mel_features", kMels},         {"decoder_layers", 2},
                          {"decoder_hidden", kPrediction}, {"blank_idx", kUnifiedBlankId},
                          {"max_symbols_per_frame", 10}}
        .dump();
}

// The piece overrides reach only the vocabulary: the models still answer the same token ids, which
// then read as other text.
void writeUnifiedRepository(const std::filesystem::path &folder,
                            const std::vector<std::pair<int, std::string>> &pieceOverrides) {
    std::filesystem::create_directories(folder);
    for (const auto &context : kUnifiedContexts)
        writeUnifiedEncoderModel(folder / streamingEncoderFile(context), windowSamplesOf(context));
    writeUnifiedEncoderModel(folder / std::string(names::offlineEncoderInt8File), kOfflineWindowSamples);
    writeUnifiedDecoderModel(folder / std::string(names::decoderFile));
    writeUnifiedJointDecisionModel(folder / std::string(names::jointDecisionFile));
    writeText(folder / std::string(names::vocab), unifiedVocabularyJson(pieceOverrides));
    writeText(folder / std::string(names::metadata), unifiedMetadataJson());
}

std::vector<float> renderUnifiedToneWords(const WordScript &script) {
    return renderToneWords(script, kNormalizedSpeechAmplitude);
}

// MARK: - Real-size copies

double writeRealSizeUnifiedEncoderModel(const std::filesystem::path &bundle, std::int64_t windowSamples) {
    const std::int64_t F = unifiedMelFrames(windowSamples), T = F / 8;
    platform::ml::blocks::ConformerTransformerShape shape;
    shape.input = "mel";
    shape.output = "conformer";
    shape.mels = kMels;
    shape.frames = F;
    shape.width = kH;
    shape.heads = 8;
    shape.conformerLayers = 24;
    shape.transformerWidth = kH;
    shape.transformerLayers = 0;
    shape.outputs = kH;
    auto block = platform::ml::blocks::subsampledConformerTransformer(shape);
    ModelWriter &model = block.model;
    // Only the length is declared here, since the block already brings its "mel" input;
    // addEncoderInterface would declare that a second time.
    model.input("mel_length", DType::int32, {1});
    addStandInEncoder(model, F, "standin_encoder");
    // The conformer's result has time before channels. It is cut to the first T steps, turned to
    // channels before time, and scaled, so that its shape matches "standin_encoder" for the sum.
    // Because the sum is the model's output, that output depends on the whole conformer.
    model
        .op("slice_by_size", {{"x", ref("conformer")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, T, kH})}},
            {{"conformer_steps", DType::fp32, {1, T, kH}}})
        .op("transpose", {{"x", ref("conformer_steps")}, {"perm", ints({0, 2, 1})}},
            {{"conformer_frames", DType::fp32, {1, kH, T}}})
        .op("mul", {{"x", ref("conformer_frames")}, {"y", f32(kFaintScale)}},
            {{"faint_frames", DType::fp32, {1, kH, T}}})
        .op("add", {{"x", ref("standin_encoder")}, {"y", ref("faint_frames")}}, {{"encoder", DType::fp32, {1, kH, T}}})
        .output("encoder");
    addEncoderLength(model);
    model.write(bundle);
    return block.flops;
}

// A multiply and an add (2) for 2 layers of 4 LSTM gates, each a 640 × 1280 product over the input
// joined with the hidden state: 13107200. Biases are not counted.
double realSizeUnifiedDecoderStepFlops() {
    return 2.0 * 2.0 * 4.0 * kPrediction * (kPrediction + kPrediction);
}

// Covers the three linear ops of the real-size joint, at a multiply and an add per weight: 2 ×
// (655360 + 409600 + 656000) = 3441920.
double realSizeUnifiedJointStepFlops() {
    return 2.0 * (kPrediction * kH + kPrediction * kPrediction + kClasses * kPrediction);
}

double writeRealSizeUnifiedRepository(const std::filesystem::path &folder, std::int64_t windowSamples,
                                      const std::string &encoderFile) {
    std::filesystem::create_directories(folder);
    const double flops = writeRealSizeUnifiedEncoderModel(folder / encoderFile, windowSamples);
    writeRealSizeTdtDecoderModel(folder / std::string(names::decoderFile), kDecoderShape);
    {
        // The joint decision over the real-size joint's scores.
        RandomWeights random(2);
        ModelWriter model;
        addJointInputs(model);
        addToneWordJointScores(model, "enc", "dec", kH, kClasses, kUnifiedBlankId, std::nullopt, "standin_scores");
        model.constant("enc_w", DType::fp32, {kPrediction, kH}, random.uniform(kPrediction * kH, kH))
            .constant("dec_w", DType::fp32, {kPrediction, kPrediction},
                      random.uniform(kPrediction * kPrediction, kPrediction))
            .constant("out_w", DType::fp32, {kClasses, kPrediction},
                      random.uniform(kClasses * kPrediction, kPrediction))
            .op("linear", {{"x", ref("enc")}, {"weight", ref("enc_w")}}, {{"enc_proj", DType::fp32, {1, kPrediction}}})
            .op("linear", {{"x", ref("dec")}, {"weight", ref("dec_w")}}, {{"dec_proj", DType::fp32, {1, kPrediction}}})
            .op("add", {{"x", ref("enc_proj")}, {"y", ref("dec_proj")}}, {{"joint_sum", DType::fp32, {1, kPrediction}}})
            .op("relu", {{"x", ref("joint_sum")}}, {{"joint_hidden", DType::fp32, {1, kPrediction}}})
            .op("linear", {{"x", ref("joint_hidden")}, {"weight", ref("out_w")}},
                {{"random_scores", DType::fp32, {1, kClasses}}})
            .op("tanh", {{"x", ref("random_scores")}}, {{"squashed", DType::fp32, {1, kClasses}}})
            .op("mul", {{"x", ref("squashed")}, {"y", f32(kFaintScale)}}, {{"faint", DType::fp32, {1, kClasses}}})
            .op("add", {{"x", ref("standin_scores")}, {"y", ref("faint")}}, {{"scores", DType::fp32, {1, kClasses}}});
        addDecision(model, "scores");
        model.write(folder / std::string(names::jointDecisionFile));
    }
    // No overrides here, so the tone words keep their own pieces.
    writeText(folder / std::string(names::vocab), unifiedVocabularyJson());
    writeText(folder / std::string(names::metadata), unifiedMetadataJson());
    return flops;
}

} // namespace sonvale::standins::asr
