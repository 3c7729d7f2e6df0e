#include "tts-standins/StyleTTS2StandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = StyleTTS2Design;

constexpr std::int64_t any = -1;
constexpr std::int64_t styleDim = 256;
constexpr std::int64_t halfStyle = 128;
constexpr std::int64_t melBands = 80;
constexpr std::int64_t decoderChannels = 512;

std::pair<std::int64_t, std::int64_t> one() { return {1, 1}; }
std::pair<std::int64_t, std::int64_t> tokens() { return {1, D::maxTokens}; }
std::pair<std::int64_t, std::int64_t> frames(std::int64_t factor = 1) { return {factor, factor * D::maxFrames}; }

// Text features: one channel holding the token ids, [1, 1, N].
void writeTextEncoder(const fs::path &bundle) {
    ModelWriter model;
    model.rangeInput("tokens", DType::int32, {1, 8}, {one(), tokens()})
        .input("input_lengths", DType::int32, {1})
        .rangeInput("text_mask", DType::int32, {1, 8}, {one(), tokens()})
        .op("cast", {{"x", ref("tokens")}, {"dtype", str("fp32")}}, {{"ids", DType::fp32, {1, any}}})
        .op("expand_dims", {{"x", ref("ids")}, {"axes", ints({1})}}, {{"text_features", DType::fp32, {1, 1, any}}})
        .output("text_features")
        .write(bundle);
}

// bert_dur [1, T, 1] and d_en [1, 1, T], both the attention mask.
void writeBert(const fs::path &bundle, std::int64_t t) {
    ModelWriter model;
    model.input("tokens", DType::int32, {1, t})
        .input("attention_mask", DType::int32, {1, t})
        .op("cast", {{"x", ref("attention_mask")}, {"dtype", str("fp32")}}, {{"mask", DType::fp32, {1, t}}})
        .op("expand_dims", {{"x", ref("mask")}, {"axes", ints({2})}}, {{"bert_dur", DType::fp32, {1, t, 1}}})
        .op("expand_dims", {{"x", ref("mask")}, {"axes", ints({1})}}, {{"d_en", DType::fp32, {1, 1, t}}})
        .output("bert_dur")
        .output("d_en")
        .write(bundle);
}

// exp(mean of the mel) in all 256 values.
void writeRefEncoder(const fs::path &bundle) {
    ModelWriter model;
    model.rangeInput("mel", DType::fp32, {1, 1, melBands, 8}, {one(), one(), {melBands, melBands}, frames()})
        .op("reduce_mean", {{"x", ref("mel")}, {"axes", ints({1, 2, 3})}, {"keep_dims", boolean(false)}},
            {{"level", DType::fp32, {1}}})
        .op("exp", {{"x", ref("level")}}, {{"loudness", DType::fp32, {1}}})
        .op("expand_dims", {{"x", ref("loudness")}, {"axes", ints({1})}}, {{"column", DType::fp32, {1, 1}}})
        .op("tile", {{"x", ref("column")}, {"reps", ints({1, styleDim})}}, {{"ref_s", DType::fp32, {1, styleDim}}})
        .output("ref_s")
        .write(bundle);
}

// The reference style, unchanged; the noise is taken and not used.
void writeSampler(const fs::path &bundle, std::int64_t t) {
    ModelWriter model;
    model.input("noise_init", DType::fp32, {1, 1, styleDim})
        .input("noise_steps", DType::fp32, {4, 1, 1, styleDim})
        .input("embedding", DType::fp32, {1, t, 1})
        .input("features", DType::fp32, {1, styleDim})
        .op("identity", {{"x", ref("features")}}, {{"s_pred", DType::fp32, {1, styleDim}}})
        .output("s_pred")
        .write(bundle);
}

// d [1, N, 1] (the d_en values) and logits [1, N, framesPerToken] of +40 for every real token.
void writeDurationPredictor(const fs::path &bundle) {
    ModelWriter model;
    model.rangeInput("d_en", DType::fp32, {1, 1, 8}, {one(), one(), tokens()})
        .input("s", DType::fp32, {1, halfStyle})
        .rangeInput("text_mask", DType::int32, {1, 8}, {one(), tokens()})
        .op("transpose", {{"x", ref("d_en")}, {"perm", ints({0, 2, 1})}}, {{"d", DType::fp32, {1, any, 1}}})
        .op("mul", {{"x", ref("d")}, {"y", f32(0.0F)}}, {{"zero", DType::fp32, {1, any, 1}}})
        .op("add", {{"x", ref("zero")}, {"y", f32(40.0F)}}, {{"certain", DType::fp32, {1, any, 1}}})
        .op("tile", {{"x", ref("certain")}, {"reps", ints({1, 1, D::framesPerToken})}},
            {{"logits", DType::fp32, {1, any, D::framesPerToken}}})
        .output("d")
        .output("logits")
        .write(bundle);
}

// F0_pred and N_pred of 2F values; har_source: the tone of every frame, [1, 1, hop · F].
void writeF0nHarSource(const fs::path &bundle) {
    std::vector<float> tone(static_cast<std::size_t>(D::hop));
    for (std::int64_t n = 0; n < D::hop; ++n)
        tone[static_cast<std::size_t>(n)] = D::tone(n);
    ModelWriter model;
    model.rangeInput("en", DType::fp32, {1, 1, 8}, {one(), one(), frames()})
        .input("s", DType::fp32, {1, halfStyle})
        .op("mul", {{"x", ref("en")}, {"y", f32(0.0F)}}, {{"silent", DType::fp32, {1, 1, any}}})
        .op("add", {{"x", ref("silent")}, {"y", f32(1.0F)}}, {{"ones", DType::fp32, {1, 1, any}}})
        .op("concat", {{"values", tuple({"ones", "ones"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"doubled", DType::fp32, {1, 1, any}}})
        .op("reshape", {{"x", ref("doubled")}, {"shape", ints({1, -1})}}, {{"F0_pred", DType::fp32, {1, any}}})
        .op("mul", {{"x", ref("F0_pred")}, {"y", f32(0.5F)}}, {{"N_pred", DType::fp32, {1, any}}})
        .op("transpose", {{"x", ref("ones")}, {"perm", ints({0, 2, 1})}}, {{"frame_rows", DType::fp32, {1, any, 1}}})
        .op("mul", {{"x", ref("frame_rows")}, {"y", floats({1, 1, D::hop}, tone)}},
            {{"tones", DType::fp32, {1, any, D::hop}}})
        .op("reshape", {{"x", ref("tones")}, {"shape", ints({1, 1, -1})}}, {{"har_source", DType::fp32, {1, 1, any}}})
        .output("F0_pred")
        .output("N_pred")
        .output("har_source")
        .write(bundle);
}

// x_pre: 512 × 2F zeros.
void writeDecoderPre(const fs::path &bundle) {
    ModelWriter model;
    model.rangeInput("asr", DType::fp32, {1, 1, 8}, {one(), one(), frames()})
        .rangeInput("f0_pred", DType::fp32, {1, 16}, {one(), frames(2)})
        .rangeInput("n_pred", DType::fp32, {1, 16}, {one(), frames(2)})
        .input("ref", DType::fp32, {1, halfStyle})
        .op("mul", {{"x", ref("asr")}, {"y", floats({1, decoderChannels, 1}, std::vector<float>(decoderChannels, 0.0F))}},
            {{"blank", DType::fp32, {1, decoderChannels, any}}})
        .op("concat", {{"values", tuple({"blank", "blank"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"x_pre", DType::fp32, {1, decoderChannels, any}}})
        .output("x_pre")
        .write(bundle);
}

// The harmonic source scaled by the acoustic style's level, [1, hop · F].
void writeDecoderUpsample(const fs::path &bundle) {
    ModelWriter model;
    model.rangeInput("x_pre", DType::fp32, {1, decoderChannels, 16}, {one(), {decoderChannels, decoderChannels}, frames(2)})
        .input("ref", DType::fp32, {1, halfStyle})
        .rangeInput("har_source", DType::fp32, {1, 1, D::hop}, {one(), one(), frames(D::hop)})
        .op("reduce_mean", {{"x", ref("ref")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"level", DType::fp32, {1, 1}}})
        .op("expand_dims", {{"x", ref("level")}, {"axes", ints({2})}}, {{"scale", DType::fp32, {1, 1, 1}}})
        .op("mul", {{"x", ref("har_source")}, {"y", ref("scale")}}, {{"scaled", DType::fp32, {1, 1, any}}})
        .op("reshape", {{"x", ref("scaled")}, {"shape", ints({1, -1})}}, {{"waveform", DType::fp32, {1, any}}})
        .output("waveform")
        .write(bundle);
}

} // namespace

float StyleTTS2Design::tone(std::int64_t n) {
    return 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(tonePeriods * n) /
                                              static_cast<double>(hop)));
}

void writeStyleTTS2Stages(const fs::path &stageFolder) {
    writeTextEncoder(stageFolder / "text_encoder_fp16.mlmodelc");
    writeBert(stageFolder / "bert_fp16.mlmodelc", 57);
    writeRefEncoder(stageFolder / "ref_encoder_fp16.mlmodelc");
    writeSampler(stageFolder / "fused_diffusion_sampler_fp16.mlmodelc", 57);
    writeDurationPredictor(stageFolder / "duration_predictor_fp16.mlmodelc");
    writeF0nHarSource(stageFolder / "fused_f0n_har_source.mlmodelc");
    writeDecoderPre(stageFolder / "decoder_pre_fp16.mlmodelc");
    writeDecoderUpsample(stageFolder / "decoder_upsample_fp16.mlmodelc");
    for (const std::int64_t t : {64, 128, 256}) {
        writeBert(stageFolder / ("bert_fp16_t" + std::to_string(t) + ".mlmodelc"), t);
        writeSampler(stageFolder / ("fused_diffusion_sampler_fp16_t" + std::to_string(t) + ".mlmodelc"), t);
    }
}

} // namespace sonvale::ttsstandins
