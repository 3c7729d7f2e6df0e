/*
 * Writes a recognizer folder: a tone-feature preprocessor, one encoder network under three names,
 * and the vocabulary that turns its token ids into text. The encoder maps the words sounding in
 * each frame to token scores and puts four tag rows in front of them. The tag constants are shared
 * by the score rows and the vocabulary, so a change to one moves both together. The real-size form
 * adds a large random network whose squashed share is too small to disturb clear decisions.
 */
#include "asr-standins/SenseVoiceStandInModels.hpp"

#include "asr-standins/ParaformerStandInModels.hpp"
#include "asr-standins/RealSizeLayers.hpp"
#include "asr-standins/ToneFeatureFrames.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kFeatureDim = 560;
constexpr std::int64_t kStandInVocabulary = 1024;
constexpr std::int64_t kRealSizeVocabulary = 25055;
constexpr std::int64_t kEncoderDim = 512;
constexpr std::int64_t kLanguageTags = 900; // + language id
constexpr std::int64_t kNeutralTag = 920;
constexpr std::int64_t kSpeechTag = 921;
// Ids 14 and 15 land on tokens 910 and 911.
constexpr std::int64_t kTextNormTags = 910 - 14; // + text-normalisation id
// A word's token scores 10 × its sounding value, so it passes the blank's 5 once that value
// exceeds 0.5. In silence it scores 0 and the blank wins, with tokens that belong to no word
// further down at -10.
constexpr float kWordScore = 10.0F;
constexpr float kBlankScore = 5.0F;
constexpr float kOffScore = -10.0F;

// `name` Float32 [1, 1, V]: kWordScore on token `offset` + the Int32 [1] input's value, 0 elsewhere.
void addChosenTag(ModelWriter &model, const std::string &input, std::int64_t offset, const std::string &name,
                  std::int64_t kVocabulary) {
    // The id is known only at prediction time, so the row is computed in the graph as relu(1 - |v
    // - offset - id|) × kWordScore. For language 3 with offset 900, token 903 has distance 0 and
    // scores 10, while 902 and 904 have distance 1 and score 0. An id whose token falls outside
    // the vocabulary leaves the row all zero.
    std::vector<float> positions(static_cast<std::size_t>(kVocabulary));
    for (std::int64_t v = 0; v < kVocabulary; ++v)
        positions[static_cast<std::size_t>(v)] = static_cast<float>(v - offset);
    model.op("cast", {{"x", ref(input)}, {"dtype", str("fp32")}}, {{name + "_id", DType::fp32, {1}}})
        .constant(name + "_positions", DType::fp32, {kVocabulary}, positions)
        .op("sub", {{"x", ref(name + "_positions")}, {"y", ref(name + "_id")}},
            {{name + "_off", DType::fp32, {kVocabulary}}})
        .op("abs", {{"x", ref(name + "_off")}}, {{name + "_distance", DType::fp32, {kVocabulary}}})
        .op("sub", {{"x", f32(1.0F)}, {"y", ref(name + "_distance")}}, {{name + "_near", DType::fp32, {kVocabulary}}})
        .op("relu", {{"x", ref(name + "_near")}}, {{name + "_hot", DType::fp32, {kVocabulary}}})
        .op("mul", {{"x", ref(name + "_hot")}, {"y", f32(kWordScore)}},
            {{name + "_scores", DType::fp32, {kVocabulary}}})
        .op("reshape", {{"x", ref(name + "_scores")}, {"shape", ints({1, 1, kVocabulary})}},
            {{name, DType::fp32, {1, 1, kVocabulary}}});
}

// Builds one encoder and writes it to `bundle`. Both sizes share the inputs, tag rows and word
// scores; `realSize` widens the vocabulary and adds the random network before the final concat.
void writeEncoder(const std::filesystem::path &bundle, bool realSize) {
    const std::int64_t kVocabulary = realSize ? kRealSizeVocabulary : kStandInVocabulary;
    const auto &words = toneWords();
    const auto count = static_cast<std::int64_t>(words.size());
    std::vector<float> weight(static_cast<std::size_t>(kVocabulary * count), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(kVocabulary), kOffScore);
    // The matrix is row-major with one row per token and one column per word, so word k's weight
    // sits at token × count + k. Each word's token must be below kVocabulary.
    for (std::size_t k = 0; k < words.size(); ++k) {
        weight[static_cast<std::size_t>(words[k].token * count) + k] = kWordScore;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    // Token 0 is the blank, which has a constant score and no weight from any word.
    bias[0] = kBlankScore;
    std::vector<float> neutral(kVocabulary, 0.0F), speech(kVocabulary, 0.0F);
    neutral[kNeutralTag] = kWordScore;
    speech[kSpeechTag] = kWordScore;
    std::vector<Dims> shapes;
    for (const std::int64_t bucket : {128, 256, 512, 1024, 1800})
        shapes.push_back({1, bucket, kFeatureDim});
    ModelWriter model;
    model.enumeratedInput("speech", DType::fp32, {1, 128, kFeatureDim}, shapes)
        .input("speech_lengths", DType::int32, {1})
        .input("language", DType::int32, {1})
        .input("textnorm", DType::int32, {1});
    addSoundingWords(model, "speech", "sounding");
    addChosenTag(model, "language", kLanguageTags, "language_row", kVocabulary);
    addChosenTag(model, "textnorm", kTextNormTags, "textnorm_row", kVocabulary);
    model.constant("weight", DType::fp32, {kVocabulary, count}, weight)
        .constant("bias", DType::fp32, {kVocabulary}, bias)
        .op("linear", {{"x", ref("sounding")}, {"weight", ref("weight")}, {"bias", ref("bias")}},
            {{realSize ? "standin_logits" : "frame_logits", DType::fp32, {1, -1, kVocabulary}}});
    if (realSize) {
        const std::string hidden = addRealSizeSpeechEncoder(model, "speech", 0);
        // The separate name prefix keeps these values from clashing with others in the same model.
        // The added share is at most ±0.01 per score, small beside the gap of 5 between blank and
        // word.
        RealSizeLayers net(model, 41, 0.01F, "logits_rs");
        const std::string scores = net.linear(hidden, net.weight(kVocabulary, kEncoderDim), {1, -1, kVocabulary});
        const std::string random = net.smallShare(scores, 0, kVocabulary, {1, -1, kVocabulary});
        model.op("add", {{"x", ref("standin_logits")}, {"y", ref(random)}},
                 {{"frame_logits", DType::fp32, {1, -1, kVocabulary}}});
    }
    // Joining on the frame axis puts the tag rows first, so 128 input frames give 132 output rows
    // and a reader has to skip four before the words.
    model.constant("neutral_row", DType::fp32, {1, 1, kVocabulary}, neutral)
        .constant("speech_row", DType::fp32, {1, 1, kVocabulary}, speech)
        .op("concat",
            {{"values", tuple({"language_row", "neutral_row", "speech_row", "textnorm_row", "frame_logits"})},
             {"axis", i32(1)},
             {"interleave", boolean(false)}},
            {{"ctc_logits", DType::fp32, {1, -1, kVocabulary}}})
        .output("ctc_logits")
        .write(bundle);
}

} // namespace

// Joins the words' pieces without spaces, dropping a trailing "@@" just as the vocabulary below
// does, so the expected text and the decoded pieces agree.
std::string senseVoiceStandInText(const std::vector<std::string> &words) {
    std::string text;
    for (const auto &word : words) {
        std::string piece = paraformerPiece(word);
        if (piece.ends_with("@@"))
            piece.erase(piece.size() - 2);
        text += piece;
    }
    return text;
}

void writeSenseVoiceRepository(const std::filesystem::path &folder, bool realSize) {
    std::filesystem::create_directories(folder);
    writeToneFeaturePreprocessor(folder / "SenseVoicePreprocessor.mlmodelc");
    for (const char *name : {"SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"})
        writeEncoder(folder / (std::string(name) + ".mlmodelc"), realSize);
    // Keys are token ids written as decimal strings, and ids without a piece are simply absent.
    nlohmann::json vocabulary = nlohmann::json::object();
    vocabulary["0"] = "<blank>";
    const char *languages[] = {"<|zh|>", "<|en|>", "<|yue|>", "<|ja|>", "<|ko|>", "<|nospeech|>"};
    for (int k = 0; k < 6; ++k)
        vocabulary[std::to_string(kLanguageTags + k)] = languages[k];
    vocabulary[std::to_string(kTextNormTags + 14)] = "<|withitn|>";
    vocabulary[std::to_string(kTextNormTags + 15)] = "<|woitn|>";
    vocabulary[std::to_string(kNeutralTag)] = "<|NEUTRAL|>";
    vocabulary[std::to_string(kSpeechTag)] = "<|Speech|>";
    for (const auto &word : toneWords()) {
        std::string piece = paraformerPiece(word.word);
        if (piece.ends_with("@@"))
            piece.erase(piece.size() - 2);
        vocabulary[std::to_string(word.token)] = piece;
    }
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

double senseVoiceEncoderFlops(std::int64_t bucket, bool realSize) {
    const double words = static_cast<double>(toneWords().size());
    const double vocabulary = static_cast<double>(realSize ? kRealSizeVocabulary : kStandInVocabulary);
    const double t = static_cast<double>(bucket), w = kEncoderDim;
    // A matrix product counts 2 × rows × inner × columns; this is the frames' word-to-token layer.
    double flops = 2.0 * t * words * vocabulary;
    if (realSize)
        flops += 2.0 * t * kFeatureDim * w +
                 50.0 * (t * (2.0 * 4.0 * w * w + 2.0 * 2.0 * w * 2048.0) + 4.0 * t * t * w) + 2.0 * t * w * vocabulary;
    return flops;
}

} // namespace sonvale::standins::asr
