#include "asr-standins/CtcStandInModels.hpp"

#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kFrame = kSamplesPerFrame;
constexpr float kEnergyFloor = 1e-6F;
// Levels start 3 natural-log units above the floor: a tone of amplitude 0.2 reaches about 7.6, a
// neighbouring word's tone leaks far below 0.
constexpr float kLevelMargin = 3.0F;
// A word's class scores its level minus 4, so a sounding word (about 3.6) beats the blank's fixed 2
// and silence leaves the blank far ahead.
constexpr float kWordOffset = -4.0F;
constexpr float kBlankScore = 2.0F;
constexpr float kOffScore = -100.0F;

// Hann-windowed cosine and sine rows per word, one encoder frame long, scaled so that a tone of
// amplitude a at the word's frequency gives a² as the sum of the two squared projections.
std::vector<float> wordDetectors() {
    std::vector<double> window(static_cast<std::size_t>(kFrame));
    double windowSum = 0.0;
    for (std::int64_t n = 0; n < kFrame; ++n) {
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / kFrame);
        windowSum += window[static_cast<std::size_t>(n)];
    }
    const double gain = 2.0 / windowSum;
    std::vector<float> weights;
    for (const auto &word : toneWords())
        for (const bool sine : {false, true})
            for (std::int64_t n = 0; n < kFrame; ++n) {
                const double phase = 2.0 * std::numbers::pi * word.frequencyHz * static_cast<double>(n) / kSampleRate;
                weights.push_back(static_cast<float>(gain * window[static_cast<std::size_t>(n)] *
                                                     (sine ? std::sin(phase) : std::cos(phase))));
            }
    return weights;
}

// The names, lengths and frame counts of one model pair's interface.
struct CtcContract {
    const char *audio;
    std::int64_t samples;
    std::int64_t frames;
    const char *features;
    // Zero samples after the audio, so that a last partial frame is still measured.
    std::int64_t trailingPad;
    bool unitInput; // the encoder also declares "input_1" Float16 [1, 1, 1, 1]
};

constexpr CtcContract kDecoderContract{"audio_signal", kCtcStandInSamples, kCtcStandInFrames, "melspectrogram", 0,
                                       false};
constexpr CtcContract kSpotterContract{"audio", kCtcSpotterSamples, kCtcSpotterFrames, "melspectrogram_features",
                                       kFrame, true};

void writeMelSpectrogram(const std::filesystem::path &bundle, const CtcContract &contract) {
    const auto words = static_cast<std::int64_t>(toneWords().size());
    const std::int64_t channels = 2 * words;
    const std::int64_t frames = contract.frames;
    // Sums each word's cosine and sine powers into its slot; unused slots stay 0.
    std::vector<float> membership(static_cast<std::size_t>(kWordSlots * channels), 0.0F);
    for (std::int64_t w = 0; w < words; ++w)
        for (std::int64_t k = 0; k < 2; ++k)
            membership[static_cast<std::size_t>(w * channels + 2 * w + k)] = 1.0F;
    const Dims slots{1, kWordSlots, frames};
    ModelWriter()
        .input(contract.audio, DType::fp32, {1, contract.samples})
        .input("audio_length", DType::int32, {1})
        .op("reshape", {{"x", ref(contract.audio)}, {"shape", ints({1, 1, contract.samples})}},
            {{"audio3d", DType::fp32, {1, 1, contract.samples}}})
        .constant("detectors", DType::fp32, {channels, 1, kFrame}, wordDetectors())
        .op("conv",
            {{"x", ref("audio3d")},
             {"weight", ref("detectors")},
             {"strides", ints({kFrame})},
             {"pad_type", str("custom")},
             {"pad", ints({0, contract.trailingPad})},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"projections", DType::fp32, {1, channels, frames}}})
        .op("square", {{"x", ref("projections")}}, {{"powers", DType::fp32, {1, channels, frames}}})
        .op("transpose", {{"x", ref("powers")}, {"perm", ints({0, 2, 1})}},
            {{"framePowers", DType::fp32, {1, frames, channels}}})
        .constant("membership", DType::fp32, {kWordSlots, channels}, membership)
        .op("linear", {{"x", ref("framePowers")}, {"weight", ref("membership")}},
            {{"energies", DType::fp32, {1, frames, kWordSlots}}})
        .op("add", {{"x", ref("energies")}, {"y", f32(kEnergyFloor)}}, {{"floored", DType::fp32, {1, frames, kWordSlots}}})
        .op("log", {{"x", ref("floored")}}, {{"logEnergies", DType::fp32, {1, frames, kWordSlots}}})
        .op("sub", {{"x", ref("logEnergies")}, {"y", f32(std::log(kEnergyFloor) + kLevelMargin)}},
            {{"margins", DType::fp32, {1, frames, kWordSlots}}})
        .op("relu", {{"x", ref("margins")}}, {{"levels", DType::fp32, {1, frames, kWordSlots}}})
        .op("transpose", {{"x", ref("levels")}, {"perm", ints({0, 2, 1})}}, {{contract.features, DType::fp32, slots}})
        .op("floor_div", {{"x", ref("audio_length")}, {"y", i32(kFrame)}}, {{"mel_length", DType::int32, {1}}})
        .output(contract.features)
        .output("mel_length")
        .write(bundle);
}

void writeEncoder(const std::filesystem::path &bundle, const CtcContract &contract) {
    const std::int64_t frames = contract.frames;
    std::vector<float> weight(static_cast<std::size_t>(kCtcClasses * kWordSlots), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(kCtcClasses), kOffScore);
    for (const auto &word : toneWords()) {
        weight[static_cast<std::size_t>(word.token * kWordSlots + slotOf(word.word))] = 1.0F;
        bias[static_cast<std::size_t>(word.token)] = kWordOffset;
    }
    bias[kCtcBlankId] = kBlankScore;
    ModelWriter writer;
    writer.input(contract.features, DType::fp32, {1, kWordSlots, frames}).input("mel_length", DType::int32, {1});
    if (contract.unitInput)
        writer.input("input_1", DType::fp16, {1, 1, 1, 1});
    writer
        .op("transpose", {{"x", ref(contract.features)}, {"perm", ints({0, 2, 1})}},
            {{"frames", DType::fp32, {1, frames, kWordSlots}}})
        .constant("classWeight", DType::fp32, {kCtcClasses, kWordSlots}, weight)
        .constant("classBias", DType::fp32, {kCtcClasses}, bias)
        .op("linear", {{"x", ref("frames")}, {"weight", ref("classWeight")}, {"bias", ref("classBias")}},
            {{"ctc_head_raw_output", DType::fp32, {1, frames, kCtcClasses}}})
        .output("ctc_head_raw_output")
        .write(bundle);
}

} // namespace

void writeCtcMelSpectrogramModel(const std::filesystem::path &bundle) {
    writeMelSpectrogram(bundle, kDecoderContract);
}

void writeCtcEncoderModel(const std::filesystem::path &bundle) {
    writeEncoder(bundle, kDecoderContract);
}

void writeCtcSpotterMelSpectrogramModel(const std::filesystem::path &bundle) {
    writeMelSpectrogram(bundle, kSpotterContract);
}

void writeCtcSpotterEncoderModel(const std::filesystem::path &bundle) {
    writeEncoder(bundle, kSpotterContract);
}

std::string ctcVocabularyJson() {
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int id = 0; id < kCtcBlankId; ++id)
        vocabulary[std::to_string(id)] = "<" + std::to_string(id) + ">";
    for (const auto &[token, piece] : toneWordPieces())
        vocabulary[std::to_string(token)] = piece;
    return vocabulary.dump();
}

std::string ctcTokenizerJson() {
    const std::string mark = "\u2581";
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    vocab["<unk>"] = 0;
    vocab[mark] = 1;
    int next = kCtcBlankId - 200;
    for (const auto &word : toneWords()) {
        std::string prefix = mark;
        for (std::size_t i = 0; i < word.word.size(); ++i) {
            const std::string piece(1, word.word[i]);
            if (!vocab.contains(piece))
                vocab[piece] = next++;
            merges.push_back(prefix + " " + piece);
            prefix += piece;
            if (i + 1 == word.word.size())
                vocab[prefix] = word.token;
            else if (!vocab.contains(prefix))
                vocab[prefix] = next++;
        }
    }
    return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}.dump();
}

} // namespace sonvale::standins::asr

#include "platform/ml/blocks/ModelBlocks.hpp"

namespace sonvale::standins::asr {

double writeRealSizeCtcEncoderModel(const std::filesystem::path &bundle, const CtcEncoderShape &shape,
                                    int melFrames) {
    platform::ml::blocks::ConformerTransformerShape encoder;
    encoder.input = "melspectrogram";
    encoder.output = "ctc_head_raw_output";
    encoder.mels = kCtcMelBins;
    encoder.frames = melFrames;
    encoder.width = shape.width;
    encoder.heads = shape.heads;
    encoder.conformerLayers = shape.layers;
    encoder.transformerWidth = shape.width;
    encoder.transformerLayers = 0;
    encoder.outputs = kCtcClasses;
    auto block = platform::ml::blocks::subsampledConformerTransformer(encoder);
    block.model.write(bundle);
    return block.flops;
}

} // namespace sonvale::standins::asr
