#include "tts-standins/Supertonic3StandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = Supertonic3Design;

constexpr std::int64_t any = -1;
constexpr std::int64_t embeddingWidth = 256;

void textInputs(ModelWriter &model) {
    model.input("text_ids", DType::int32, {1, D::textLength}).input("text_mask", DType::fp32, {1, 1, D::textLength});
}

// duration [1] = secondsPerPosition × the number of valid positions.
void writeDurationPredictor(const fs::path &bundle) {
    ModelWriter model;
    textInputs(model);
    model.input("style_dp", DType::fp32, {1, 8, 16})
        .op("reduce_sum", {{"x", ref("text_mask")}, {"axes", ints({1, 2})}, {"keep_dims", boolean(false)}},
            {{"positions", DType::fp32, {1}}})
        .op("mul", {{"x", ref("positions")}, {"y", f32(D::secondsPerPosition)}}, {{"duration", DType::fp32, {1}}})
        .output("duration")
        .write(bundle);
}

// text_emb [1, 256, 128]: the mask in every channel.
void writeTextEncoder(const fs::path &bundle) {
    ModelWriter model;
    textInputs(model);
    model.input("style_ttl", DType::fp32, {1, 50, 256})
        .op("mul",
            {{"x", ref("text_mask")},
             {"y", floats({1, embeddingWidth, 1}, std::vector<float>(embeddingWidth, 1.0F))}},
            {{"text_emb", DType::fp32, {1, embeddingWidth, D::textLength}}})
        .output("text_emb")
        .write(bundle);
}

// denoised_latent = noisy_latent + 1 / total_step; `frames` fixes the latent length (any when negative).
void writeVectorEstimator(const fs::path &bundle, std::int64_t frames) {
    ModelWriter model;
    const std::pair<std::int64_t, std::int64_t> one{1, 1}, channels{D::channels, D::channels},
        length = frames > 0 ? std::pair{frames, frames} : std::pair<std::int64_t, std::int64_t>{1, D::maxFrames};
    const std::int64_t p = frames > 0 ? frames : any;
    model.rangeInput("noisy_latent", DType::fp32, {1, D::channels, frames > 0 ? frames : 8}, {one, channels, length})
        .input("text_emb", DType::fp32, {1, embeddingWidth, D::textLength})
        .input("style_ttl", DType::fp32, {1, 50, 256})
        .rangeInput("latent_mask", DType::fp32, {1, 1, frames > 0 ? frames : 8}, {one, one, length})
        .input("text_mask", DType::fp32, {1, 1, D::textLength})
        .input("current_step", DType::fp32, {1})
        .input("total_step", DType::fp32, {1})
        .op("real_div", {{"x", f32(1.0F)}, {"y", ref("total_step")}}, {{"increment", DType::fp32, {1}}})
        .op("add", {{"x", ref("noisy_latent")}, {"y", ref("increment")}},
            {{"denoised_latent", DType::fp32, {1, D::channels, p}}})
        .output("denoised_latent")
        .write(bundle);
}

// wav [1, samplesPerFrame · L]: the tone of every frame scaled by the frame's channel mean.
void writeVocoder(const fs::path &bundle) {
    std::vector<float> tone(static_cast<std::size_t>(D::samplesPerFrame));
    for (std::int64_t n = 0; n < D::samplesPerFrame; ++n)
        tone[static_cast<std::size_t>(n)] = D::tone(n);
    ModelWriter model;
    model.rangeInput("latent", DType::fp32, {1, D::channels, 8}, {{1, 1}, {D::channels, D::channels}, {1, D::maxFrames}})
        .op("reduce_mean", {{"x", ref("latent")}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
            {{"level", DType::fp32, {1, any}}})
        .op("expand_dims", {{"x", ref("level")}, {"axes", ints({2})}}, {{"frame_levels", DType::fp32, {1, any, 1}}})
        .op("mul", {{"x", ref("frame_levels")}, {"y", floats({1, 1, D::samplesPerFrame}, tone)}},
            {{"tones", DType::fp32, {1, any, D::samplesPerFrame}}})
        .op("reshape", {{"x", ref("tones")}, {"shape", ints({1, -1})}}, {{"wav", DType::fp32, {1, any}}})
        .output("wav")
        .write(bundle);
}

// A voice whose style values are small and differ between voices (the stand-ins do not read them).
std::string voiceStyle(int voice) {
    const auto component = [voice](std::int64_t rows, std::int64_t width, std::int64_t dims0) {
        std::vector<std::vector<float>> matrix(static_cast<std::size_t>(rows),
                                               std::vector<float>(static_cast<std::size_t>(width)));
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < width; ++c)
                matrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    0.01F * static_cast<float>((voice * 7 + r * 3 + c) % 13);
        return nlohmann::json{{"data", {matrix}}, {"dims", {dims0, rows, width}}, {"type", "float32"}};
    };
    return nlohmann::json{{"style_ttl", component(50, 256, 1)}, {"style_dp", component(8, 16, 1)}}.dump();
}

} // namespace

float Supertonic3Design::tone(std::int64_t n) {
    return 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(tonePeriods * n) /
                                              static_cast<double>(samplesPerFrame)));
}

void writeSupertonic3Repository(const fs::path &folder) {
    writeTextEncoder(folder / "TextEncoder.mlmodelc");
    writeDurationPredictor(folder / "DurationPredictor.mlmodelc");
    writeVocoder(folder / "Vocoder.mlmodelc");
    writeVectorEstimator(folder / "VectorEstimator.mlmodelc", any);
    writeVectorEstimator(folder / "VectorEstimatorVariants" / "VectorEstimator_int8.mlmodelc", any);
    for (const std::int64_t bucket : {128, 256, 512})
        writeVectorEstimator(
            folder / "VectorEstimatorVariants" / ("VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc"),
            bucket);
    writeFile(folder / "tts.json",
              R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, )"
              R"("latent_dim": 24}, "note": "stand-in"})");
    std::vector<std::int64_t> indexer(static_cast<std::size_t>(D::indexerSize));
    for (std::size_t v = 0; v < indexer.size(); ++v)
        indexer[v] = static_cast<std::int64_t>(v);
    writeFile(folder / "unicode_indexer.json", nlohmann::json(indexer).dump());
    const char *voices[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    for (int voice = 0; voice < 10; ++voice)
        writeFile(folder / "voice_styles" / (std::string(voices[voice]) + ".json"), voiceStyle(voice));
}

} // namespace sonvale::ttsstandins
