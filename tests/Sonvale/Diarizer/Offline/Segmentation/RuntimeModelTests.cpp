// The stages against models run by the real runtime, written as tiny compiled programs with the exact
// feature names, element types and flexible batch dimension the stages rely on.

#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using namespace platform::ml::writer;

// 100-sample windows as 4 frames of 25 samples. Class 0 scores 0.5 − energy and class 1 scores the
// energy, so a frame of unit amplitude is won by speaker 0 and a silent one by nobody.
std::shared_ptr<platform::ml::MLModel> loudnessSegmentationModel(const std::filesystem::path &folder) {
    ModelWriter model;
    model.rangeInput("audio", DType::fp32, {1, 1, 100}, {{1, 32}, {1, 1}, {100, 100}})
        .op("reshape", {{"x", ref("audio")}, {"shape", ints({-1, 4, 25})}}, {{"framed", DType::fp32, {-1, 4, 25}}})
        .op("square", {{"x", ref("framed")}}, {{"squared", DType::fp32, {-1, 4, 25}}})
        .op("reduce_mean", {{"x", ref("squared")}, {"axes", ints({2})}, {"keep_dims", boolean(true)}},
            {{"energy", DType::fp32, {-1, 4, 1}}})
        .constant("classWeight", DType::fp32, {7}, {-1, 1, 0, 0, 0, 0, 0})
        .constant("classBias", DType::fp32, {7}, {0.5F, 0, -100, -100, -100, -100, -100})
        .op("mul", {{"x", ref("energy")}, {"y", ref("classWeight")}}, {{"weighted", DType::fp32, {-1, 4, 7}}})
        .op("add", {{"x", ref("weighted")}, {"y", ref("classBias")}}, {{"segments", DType::fp32, {-1, 4, 7}}})
        .output("segments")
        .write(folder);
    return platform::ml::MLModel::load(folder);
}

TEST(RuntimeModels, SegmentationFindsTheLoudFramesOfEveryWindow) {
    testing::TemporaryDirectory directory;
    const auto model = loudnessSegmentationModel(directory / "Segmentation.mlmodelc");
    // 40 windows (a full batch and a partial one); sound from sample 50 to 149, silence elsewhere.
    std::vector<float> samples(800, 0.0F);
    for (std::size_t i = 50; i < 150; ++i)
        samples[i] = i % 2 ? 1.0F : -1.0F;
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = 100;
    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), *model, config);

    ASSERT_EQ(output.numChunks, 40);
    EXPECT_EQ(output.numFrames, 4);
    const auto speaking = [&](std::size_t window) {
        std::vector<bool> frames;
        const auto &weights = output.speakerWeights[window];
        for (std::size_t frame = 0; frame < weights.frames(); ++frame)
            frames.push_back(weights.rowVector(frame) == std::vector<float>{1, 0, 0});
        return frames;
    };
    EXPECT_EQ(speaking(0), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(speaking(1), (std::vector<bool>{false, true, true, true}));  // samples 20 to 119
    EXPECT_EQ(speaking(5), (std::vector<bool>{true, true, false, false})); // samples 100 to 199
    EXPECT_EQ(speaking(39), (std::vector<bool>{false, false, false, false}));
}

TEST(RuntimeModels, PldaProjectsEveryBatchThroughTheModel) {
    testing::TemporaryDirectory directory;
    // rho = the first 128 values of the embedding, doubled.
    std::vector<float> projection(128 * 256, 0.0F);
    for (std::size_t d = 0; d < 128; ++d)
        projection[d * 256 + d] = 2.0F;
    ModelWriter writer;
    writer.rangeInput("embeddings", DType::fp32, {1, 256}, {{1, 32}, {256, 256}})
        .constant("projection", DType::fp32, {128, 256}, projection)
        .op("linear", {{"x", ref("embeddings")}, {"weight", ref("projection")}}, {{"rho", DType::fp32, {-1, 128}}})
        .output("rho")
        .write(directory / "PldaRho.mlmodelc");
    const PLDATransform transform(platform::ml::MLModel::load(directory / "PldaRho.mlmodelc"), {});

    std::vector<std::vector<float>> embeddings(40, std::vector<float>(256));
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        for (std::size_t d = 0; d < 256; ++d)
            embeddings[i][d] = static_cast<float>(i) + static_cast<float>(d) / 256.0F;
    const auto rho = transform.transform(embeddings);
    ASSERT_EQ(rho.size(), 40U);
    for (std::size_t i : {0U, 31U, 32U, 39U})
        for (std::size_t d : {0U, 127U})
            EXPECT_FLOAT_EQ(static_cast<float>(rho[i][d]), 2.0F * embeddings[i][d]) << i << "," << d;
}

} // namespace
} // namespace sonvale
