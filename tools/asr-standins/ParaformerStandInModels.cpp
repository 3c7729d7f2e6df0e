#include "asr-standins/ParaformerStandInModels.hpp"

#include "asr-standins/ToneFeatureFrames.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kFeatureDim = 560;
constexpr std::int64_t kEncoderDim = 512;
constexpr std::int64_t kDecoderFrames = 512;
constexpr std::int64_t kTokenSlots = 128;
constexpr std::int64_t kVocabulary = 1024;
constexpr float kWordScore = 10.0F;
constexpr float kBlankScore = 5.0F;
constexpr float kOffScore = -10.0F;

std::int64_t wordCount() {
    return static_cast<std::int64_t>(toneWords().size());
}

void writeEncoder(const std::filesystem::path &bundle) {
    const std::int64_t words = wordCount();
    std::vector<float> place(static_cast<std::size_t>(kEncoderDim * 2 * words), 0.0F);
    for (std::int64_t k = 0; k < 2 * words; ++k)
        place[static_cast<std::size_t>(k * 2 * words + k)] = 1.0F;
    ModelWriter model;
    model
        .enumeratedInput("speech", DType::fp32, {1, 128, kFeatureDim},
                         {{1, 128, kFeatureDim}, {1, 256, kFeatureDim}, {1, 512, kFeatureDim}})
        .input("speech_lengths", DType::int32, {1});
    addSoundingWords(model, "speech", "sounding", "rises");
    model
        .op("concat", {{"values", tuple({"sounding", "rises"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"word_states", DType::fp32, {1, -1, 2 * words}}})
        .constant("place", DType::fp32, {kEncoderDim, 2 * words}, place)
        .op("linear", {{"x", ref("word_states")}, {"weight", ref("place")}},
            {{"enc_out", DType::fp32, {1, -1, kEncoderDim}}})
        .output("enc_out")
        .write(bundle);
}

void writeCifAlphas(const std::filesystem::path &bundle) {
    const std::int64_t words = wordCount();
    std::vector<float> sum(static_cast<std::size_t>(kEncoderDim), 0.0F);
    for (std::int64_t k = words; k < 2 * words; ++k)
        sum[static_cast<std::size_t>(k)] = 1.0001F; // a whole rise reaches 1 despite the levels' last bit
    ModelWriter model;
    model
        .enumeratedInput("enc_out", DType::fp32, {1, 128, kEncoderDim},
                         {{1, 128, kEncoderDim}, {1, 256, kEncoderDim}, {1, 512, kEncoderDim}})
        .constant("rise_sum", DType::fp32, {1, kEncoderDim}, sum)
        .op("linear", {{"x", ref("enc_out")}, {"weight", ref("rise_sum")}}, {{"weights", DType::fp32, {1, -1, 1}}})
        .op("clip", {{"x", ref("weights")}, {"alpha", f32(0.0F)}, {"beta", f32(1.0F)}},
            {{"clipped", DType::fp32, {1, -1, 1}}})
        .op("squeeze", {{"x", ref("clipped")}, {"axes", ints({2})}}, {{"alphas", DType::fp32, {1, -1}}})
        .output("alphas")
        .write(bundle);
}

void writeDecoder(const std::filesystem::path &bundle) {
    const auto &words = toneWords();
    std::vector<float> weight(static_cast<std::size_t>(kVocabulary * kEncoderDim), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(kVocabulary), kOffScore);
    for (std::size_t k = 0; k < words.size(); ++k) {
        weight[static_cast<std::size_t>(words[k].token * kEncoderDim) + k] = kWordScore;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    bias[0] = kBlankScore;
    ModelWriter()
        .input("enc", DType::fp32, {1, kDecoderFrames, kEncoderDim})
        .input("elen", DType::int32, {1})
        .input("ac", DType::fp32, {1, kTokenSlots, kEncoderDim})
        .input("tn", DType::int32, {1})
        .constant("weight", DType::fp32, {kVocabulary, kEncoderDim}, weight)
        .constant("bias", DType::fp32, {kVocabulary}, bias)
        .op("linear", {{"x", ref("ac")}, {"weight", ref("weight")}, {"bias", ref("bias")}},
            {{"logits", DType::fp32, {1, kTokenSlots, kVocabulary}}})
        .output("logits")
        .write(bundle);
}

} // namespace

std::string paraformerPiece(const std::string &word) {
    static const std::vector<std::pair<std::string, std::string>> pieces{{"do", "你"},   {"re", "好"},  {"mi", "世"},
                                                                         {"fa", "界"},   {"sol", "中"}, {"la", "文"},
                                                                         {"si", "语@@"}, {"ut", "音"}};
    for (const auto &[tone, piece] : pieces)
        if (tone == word)
            return piece;
    return "";
}

std::string paraformerStandInText(const std::vector<std::string> &words) {
    std::string text;
    for (const auto &word : words)
        text += paraformerPiece(word);
    return text;
}

void writeParaformerRepository(const std::filesystem::path &folder) {
    std::filesystem::create_directories(folder);
    writeToneFeaturePreprocessor(folder / "ParaformerPreprocessor.mlmodelc");
    writeCifAlphas(folder / "ParaformerCifAlphas.mlmodelc");
    for (const char *suffix : {"", "_int8"}) {
        writeEncoder(folder / ("ParaformerEncoder" + std::string(suffix) + ".mlmodelc"));
        writeDecoder(folder / ("ParaformerDecoder" + std::string(suffix) + ".mlmodelc"));
    }
    nlohmann::json vocabulary = nlohmann::json::array();
    for (int id = 0; id < kVocabulary; ++id)
        vocabulary.push_back(id == 0 ? "<blank>" : id == 1 ? "<s>" : id == 2 ? "</s>" : "<unk>");
    for (const auto &word : toneWords())
        vocabulary[static_cast<std::size_t>(word.token)] = paraformerPiece(word.word);
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

} // namespace sonvale::standins::asr
