#include "asr-standins/EouStandInModels.hpp"

#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "asr-standins/TdtStandInModels.hpp"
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
constexpr std::int64_t kSlots = kWordSlots;
constexpr std::int64_t kClasses = kEouBlankId + 1;
constexpr TdtModelShape kDecoderShape{kEouEncoderHidden, 1, kEouBlankId};
const Dims kChannelCache{17, 1, 70, 512};
const Dims kTimeCache{17, 1, 512, 8};

// Joint scores: a sounding word's band scores kBandGain, less kRepeatPenalty × the previous token's slot
// (tanh(1) ≈ 0.76 from the prediction network); blank scores kBlankScore. The end-of-utterance token
// scores kEouGain × (the previous word's slot − every band's level): ≈ 15 on a silent frame after a
// word, below blank while any word sounds or before the first word.
constexpr float kBandGain = 10.0F;
constexpr float kRepeatPenalty = -30.0F;
constexpr float kBlankScore = 5.0F;
constexpr float kEouGain = 20.0F;
constexpr float kOffScore = -30.0F;

// Per word: the mel bin where its tone stands out most, and a level threshold half-way between the
// tone's own value there and the loudest other word's. Levels are sigmoid(gain × (bin − threshold)).
struct BandDetector {
    std::int64_t bin;
    float threshold;
    float gain;
};

std::vector<BandDetector> bandDetectors() {
    AudioMelSpectrogram mel;
    const auto &words = toneWords();
    std::vector<std::vector<float>> centres;
    for (const auto &word : words) {
        const auto samples = renderToneWords({{word.word, 2}});
        const auto features = mel.computeFlat(samples, 0.0F);
        const std::int64_t centre = features.numFrames / 2;
        std::vector<float> column(kMels);
        for (std::int64_t b = 0; b < kMels; ++b)
            column[static_cast<std::size_t>(b)] = features.mel[static_cast<std::size_t>(b * features.numFrames + centre)];
        centres.push_back(std::move(column));
    }
    std::vector<BandDetector> detectors;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::int64_t best = 0;
        float bestMargin = -1e30F;
        for (std::int64_t b = 0; b < kMels; ++b) {
            float others = -1e30F;
            for (std::size_t v = 0; v < words.size(); ++v)
                if (v != w)
                    others = std::max(others, centres[v][static_cast<std::size_t>(b)]);
            const float margin = centres[w][static_cast<std::size_t>(b)] - others;
            if (margin > bestMargin)
                bestMargin = margin, best = b;
        }
        if (bestMargin < 4.0F)
            throw std::logic_error("tone word \"" + words[w].word + "\" has no mel bin of its own");
        const float own = centres[w][static_cast<std::size_t>(best)];
        detectors.push_back({best, own - bestMargin / 2, 12.0F / bestMargin});
    }
    return detectors;
}

// The stand-in encoder's graph: "audio_signal" → band levels of the decoded frames → `output` [1, 512, T].
void addStandInEncoder(ModelWriter &model, const EouChunkGeometry &g, const std::string &output) {
    const std::int64_t F = g.melFrames, T = g.encoderFrames;
    std::vector<float> weight(static_cast<std::size_t>(kSlots * kMels), 0.0F), bias(static_cast<std::size_t>(kSlots), -50.0F);
    const auto detectors = bandDetectors();
    for (std::size_t w = 0; w < detectors.size(); ++w) {
        weight[w * kMels + static_cast<std::size_t>(detectors[w].bin)] = detectors[w].gain;
        bias[w] = -detectors[w].gain * detectors[w].threshold;
    }
    // Each decoded frame reads the mel frame at its middle, clear of word edges.
    std::vector<std::int64_t> middles;
    for (std::int64_t t = 0; t < T; ++t)
        middles.push_back(std::min(F - 1, t * g.melFramesPerStep + g.melFramesPerStep / 2));
    std::vector<float> widen(static_cast<std::size_t>(kH * kSlots), 0.0F);
    for (std::int64_t k = 0; k < kSlots; ++k)
        widen[static_cast<std::size_t>(k * kSlots + k)] = 1.0F;
    model.op("transpose", {{"x", ref("audio_signal")}, {"perm", ints({0, 2, 1})}}, {{"standin_frames", DType::fp32, {1, F, kMels}}})
        .constant("standin_band_w", DType::fp32, {kSlots, kMels}, weight)
        .constant("standin_band_b", DType::fp32, {kSlots}, bias)
        .op("linear", {{"x", ref("standin_frames")}, {"weight", ref("standin_band_w")}, {"bias", ref("standin_band_b")}},
            {{"standin_drive", DType::fp32, {1, F, kSlots}}})
        .op("sigmoid", {{"x", ref("standin_drive")}}, {{"standin_levels", DType::fp32, {1, F, kSlots}}})
        .constantInts("standin_middles", DType::int32, {T}, middles)
        .op("gather", {{"x", ref("standin_levels")}, {"indices", ref("standin_middles")}, {"axis", i32(1)}},
            {{"standin_steps", DType::fp32, {1, T, kSlots}}})
        .constant("standin_widen", DType::fp32, {kH, kSlots}, widen)
        .op("linear", {{"x", ref("standin_steps")}, {"weight", ref("standin_widen")}}, {{"standin_wide", DType::fp32, {1, T, kH}}})
        .op("transpose", {{"x", ref("standin_wide")}, {"perm", ints({0, 2, 1})}}, {{output, DType::fp32, {1, kH, T}}});
}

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
    model
        .op("slice_by_size",
            {{"x", ref("audio_signal")}, {"begin", ints({0, 0, g.melFrames - g.preCacheSize})}, {"size", ints({1, kMels, g.preCacheSize})}},
            {{"new_pre_cache", DType::fp32, {1, kMels, g.preCacheSize}}})
        .op("add", {{"x", ref("cache_last_channel_len")}, {"y", i32(1)}}, {{"new_cache_last_channel_len", DType::int32, {1}}})
        .output("new_pre_cache")
        .output("new_cache_last_channel_len");
    if (passChannelAndTime) {
        model.op("add", {{"x", ref("cache_last_channel")}, {"y", f32(1.0F)}}, {{"new_cache_last_channel", DType::fp32, kChannelCache}})
            .op("add", {{"x", ref("cache_last_time")}, {"y", f32(1.0F)}}, {{"new_cache_last_time", DType::fp32, kTimeCache}})
            .output("new_cache_last_channel")
            .output("new_cache_last_time");
    }
}

// Scores [1, 1027] from `encoder` [1, 512] and `decoder` [1, 640].
void addJointScores(ModelWriter &model, const std::string &encoder, const std::string &decoder, const std::string &scores) {
    std::vector<float> bands(static_cast<std::size_t>(kSlots * kH), 0.0F), repeat(static_cast<std::size_t>(kSlots * kPrediction), 0.0F);
    std::vector<float> eouFromDecoder(static_cast<std::size_t>(kPrediction), 0.0F), eouFromBands(static_cast<std::size_t>(kH), 0.0F);
    for (std::int64_t k = 0; k < kSlots; ++k) {
        bands[static_cast<std::size_t>(k * kH + k)] = kBandGain;
        repeat[static_cast<std::size_t>(k * kPrediction + k)] = kRepeatPenalty;
        eouFromDecoder[static_cast<std::size_t>(k)] = kEouGain;
        eouFromBands[static_cast<std::size_t>(k)] = -kEouGain;
    }
    std::vector<float> toScores(static_cast<std::size_t>(kClasses * kSlots), 0.0F), bias(static_cast<std::size_t>(kClasses), kOffScore);
    const auto &words = toneWords();
    for (std::size_t k = 0; k < words.size(); ++k) {
        toScores[static_cast<std::size_t>(words[k].token * kSlots) + k] = 1.0F;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    bias[kEouBlankId] = kBlankScore;
    bias[kEouId] = 0.0F;
    std::vector<float> eouRow(static_cast<std::size_t>(kClasses), 0.0F);
    eouRow[kEouId] = 1.0F;
    model.constant("standin_bands_w", DType::fp32, {kSlots, kH}, bands)
        .constant("standin_repeat_w", DType::fp32, {kSlots, kPrediction}, repeat)
        .op("linear", {{"x", ref(encoder)}, {"weight", ref("standin_bands_w")}}, {{"standin_bands", DType::fp32, {1, kSlots}}})
        .op("linear", {{"x", ref(decoder)}, {"weight", ref("standin_repeat_w")}}, {{"standin_repeat", DType::fp32, {1, kSlots}}})
        .op("add", {{"x", ref("standin_bands")}, {"y", ref("standin_repeat")}}, {{"standin_sum", DType::fp32, {1, kSlots}}})
        .op("relu", {{"x", ref("standin_sum")}}, {{"standin_hidden", DType::fp32, {1, kSlots}}})
        .constant("standin_out_w", DType::fp32, {kClasses, kSlots}, toScores)
        .constant("standin_out_b", DType::fp32, {kClasses}, bias)
        .op("linear", {{"x", ref("standin_hidden")}, {"weight", ref("standin_out_w")}, {"bias", ref("standin_out_b")}},
            {{"standin_words", DType::fp32, {1, kClasses}}})
        .constant("standin_eou_dec_w", DType::fp32, {1, kPrediction}, eouFromDecoder)
        .constant("standin_eou_enc_w", DType::fp32, {1, kH}, eouFromBands)
        .op("linear", {{"x", ref(decoder)}, {"weight", ref("standin_eou_dec_w")}}, {{"standin_after_word", DType::fp32, {1, 1}}})
        .op("linear", {{"x", ref(encoder)}, {"weight", ref("standin_eou_enc_w")}}, {{"standin_sounding", DType::fp32, {1, 1}}})
        .op("add", {{"x", ref("standin_after_word")}, {"y", ref("standin_sounding")}}, {{"standin_eou_drive", DType::fp32, {1, 1}}})
        .constant("standin_eou_row", DType::fp32, {kClasses, 1}, eouRow)
        .op("linear", {{"x", ref("standin_eou_drive")}, {"weight", ref("standin_eou_row")}}, {{"standin_eou", DType::fp32, {1, kClasses}}})
        .op("add", {{"x", ref("standin_words")}, {"y", ref("standin_eou")}}, {{scores, DType::fp32, {1, kClasses}}});
}

void addTokenDecision(ModelWriter &model, const std::string &scores) {
    model.op("reduce_argmax", {{"x", ref(scores)}, {"axis", i32(-1)}, {"keep_dims", boolean(true)}}, {{"token_id", DType::int32, {1, 1}}})
        .output("token_id");
}

void addJointInputs(ModelWriter &model) {
    model.input("encoder_step", DType::fp32, {1, kH, 1})
        .input("decoder_step", DType::fp32, {1, kPrediction, 1})
        .op("reshape", {{"x", ref("encoder_step")}, {"shape", ints({1, kH})}}, {{"enc", DType::fp32, {1, kH}}})
        .op("reshape", {{"x", ref("decoder_step")}, {"shape", ints({1, kPrediction})}}, {{"dec", DType::fp32, {1, kPrediction}}});
}

} // namespace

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
    const std::string y = addTdtStandInPredictionNetwork(model, kDecoderShape);
    model.op("reshape", {{"x", ref(y)}, {"shape", ints({1, kPrediction})}}, {{"dec", DType::fp32, {1, kPrediction}}})
        .op("reshape", {{"x", ref("encoder_step")}, {"shape", ints({1, kH})}}, {{"enc", DType::fp32, {1, kH}}});
    addJointScores(model, "enc", "dec", "scores");
    addTokenDecision(model, "scores");
    model.output("h_out").output("c_out").write(bundle);
}

std::string eouVocabularyJson() {
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int id = 0; id < kEouId; ++id)
        vocabulary[std::to_string(id)] = "<" + std::to_string(id) + ">";
    for (const auto &[token, piece] : toneWordPieces())
        vocabulary[std::to_string(token)] = piece;
    vocabulary[std::to_string(kEouId)] = "<EOU>";
    return vocabulary.dump();
}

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
    std::int64_t have = frames;
    while (have < T) {
        model.op("concat", {{"values", tuple({random, "random_encoded"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
                 {{random + "_more", DType::fp32, {1, have + frames, kH}}});
        random += "_more";
        have += frames;
    }
    model.op("slice_by_size", {{"x", ref(random)}, {"begin", ints({0, 0, 0})}, {"size", ints({1, T, kH})}}, {{"random_steps", DType::fp32, {1, T, kH}}})
        .op("transpose", {{"x", ref("random_steps")}, {"perm", ints({0, 2, 1})}}, {{"random_channels", DType::fp32, {1, kH, T}}})
        .op("tanh", {{"x", ref("random_channels")}}, {{"random_squashed", DType::fp32, {1, kH, T}}})
        .op("mul", {{"x", ref("random_squashed")}, {"y", f32(1e-2F)}}, {{"random_faint", DType::fp32, {1, kH, T}}})
        .op("add", {{"x", ref("standin_encoded")}, {"y", ref("random_faint")}}, {{"encoded_output", DType::fp32, {1, kH, T}}})
        .output("encoded_output");
    addCacheOutputs(model, g, false);
    model.write(bundle);
    return block.flops;
}

void writeRealSizeEouDecoderModel(const std::filesystem::path &bundle, std::uint32_t seed) {
    writeRealSizeTdtDecoderModel(bundle, kDecoderShape, seed);
}

double realSizeEouDecoderStepFlops() {
    return 2.0 * 4.0 * kPrediction * (kPrediction + kPrediction);
}

double realSizeEouJointStepFlops() {
    return 2.0 * (kPrediction * kH + kPrediction * kPrediction + kClasses * kPrediction);
}

void writeRealSizeEouJointDecisionModel(const std::filesystem::path &bundle, std::uint32_t seed) {
    RandomWeights random(seed);
    ModelWriter model;
    addJointInputs(model);
    addJointScores(model, "enc", "dec", "standin_scores");
    model.constant("enc_w", DType::fp32, {kPrediction, kH}, random.uniform(kPrediction * kH, kH))
        .constant("enc_b", DType::fp32, {kPrediction}, random.uniform(kPrediction, kH))
        .constant("dec_w", DType::fp32, {kPrediction, kPrediction}, random.uniform(kPrediction * kPrediction, kPrediction))
        .constant("out_w", DType::fp32, {kClasses, kPrediction}, random.uniform(kClasses * kPrediction, kPrediction))
        .constant("out_b", DType::fp32, {kClasses}, random.uniform(kClasses, kPrediction))
        .op("linear", {{"x", ref("enc")}, {"weight", ref("enc_w")}, {"bias", ref("enc_b")}}, {{"enc_proj", DType::fp32, {1, kPrediction}}})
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

double writeRealSizeEouRepository(const std::filesystem::path &folder, int chunkMs) {
    std::filesystem::create_directories(folder);
    const double flops = writeRealSizeEouStreamingEncoderModel(folder / "streaming_encoder.mlmodelc", chunkMs);
    writeRealSizeEouDecoderModel(folder / "decoder.mlmodelc");
    writeRealSizeEouJointDecisionModel(folder / "joint_decision.mlmodelc");
    std::ofstream(folder / "vocab.json") << eouVocabularyJson();
    return flops;
}

} // namespace sonvale::standins::asr
