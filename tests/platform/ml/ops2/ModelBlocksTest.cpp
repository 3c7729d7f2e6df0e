/*
 * Runs the ready-made network blocks through the runtime on generated inputs and checks facts that
 * must hold whatever the weights, such as shapes, ranges and rows that sum to one, so no expected
 * outputs are stored. `run` loads a block, feeds it and returns its values, which the tests check
 * directly or through `rowSums`. The last test loads its model itself, because it needs several
 * predictions from one loaded model.
 */
#include "OpHarness.hpp"
#include "TestValues.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale::platform::ml {
namespace {

using namespace blocks;

// Loads a block, feeds every input (random floats, token 3), and returns its output values after checking
// the shape and that nothing overflowed.
std::vector<float> run(const ModelBlock &block) {
    const auto model = testing::loadWritten(block.model);
    std::map<std::string, MLMultiArray> inputs;
    for (const auto &input : block.inputs) {
        std::int64_t count = 1;
        for (auto d : input.shape)
            count *= d;
        // Random floats would make no valid token index, hence the constant. The float inputs use
        // a fixed seed, so a failure repeats.
        const auto values = input.type == writer::DType::int32
                                ? std::vector<float>(static_cast<std::size_t>(count), 3.0f)
                                : testing::randomValues(static_cast<std::size_t>(count), 9);
        inputs.emplace(input.name, testing::makeArray(input.shape, values, arrayTypeFor(input.type, input.name)));
    }
    const auto out = model->prediction(MLDictionaryFeatureProvider(inputs));
    const MLMultiArray array = *out->multiArray(block.output);
    EXPECT_EQ(array.shape(), block.outputShape);
    const auto values = array.toFloats();
    for (float v : values)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(block.flops, 0);
    return values;
}

// Sums of `width`-long rows.
std::vector<double> rowSums(const std::vector<float> &values, std::int64_t width, bool exponentiate = false) {
    // The size must be a multiple of `width`: 14 values of width 7 give two sums, while a 15th
    // would land at index 14 / 7 = 2, past the end.
    std::vector<double> sums(values.size() / static_cast<std::size_t>(width), 0.0);
    for (std::size_t k = 0; k < values.size(); ++k)
        sums[k / static_cast<std::size_t>(width)] += exponentiate ? std::exp(double(values[k])) : values[k];
    return sums;
}

// Layer normalization subtracts each frame's mean over its 32 features, so a row sums to zero up
// to float rounding.
TEST(ModelBlocks, ConformerLayerEndsInNormalizedFrames) {
    const auto values = run(conformerLayer(32, 4, 9, 12));
    for (double sum : rowSums(values, 32))
        EXPECT_NEAR(sum, 0.0, 1e-3);
}

TEST(ModelBlocks, BidirectionalLstmStackGivesADistributionPerFrame) {
    for (double sum : rowSums(run(bidirectionalLstmStack(10, 8, 2, 15, 3, 7)), 7))
        EXPECT_NEAR(sum, 1.0, 1e-5);
}

// The 10 x 14 map becomes 5 x 7 while the channels double from 4 to 8.
TEST(ModelBlocks, ResnetStackHalvesTheMapAndStaysRectified) {
    const ModelBlock block = resnetStack(4, 2, 10, 14);
    EXPECT_EQ(block.outputShape, (writer::Dims{1, 8, 5, 7}));
    for (float v : run(block))
        EXPECT_GE(v, 0.0f);
}

// The rows hold logarithms, so `rowSums` exponentiates each value before adding.
TEST(ModelBlocks, TransducerStepGivesLogProbabilities) {
    for (double sum : rowSums(run(transducerStep(16, 12, 21)), 21, true))
        EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST(ModelBlocks, MemoryConformerTransformerScoresTheMemoriesAndTheSubsampledChunk) {
    const ConformerTransformerShape shape{.input = "chunk", .output = "preds", .mels = 16, .frames = 24,
                                          .subsamplingChannels = 4, .width = 8, .heads = 2, .kernel = 3,
                                          .conformerLayers = 1, .transformerWidth = 4, .transformerHeads = 2,
                                          .transformerLayers = 1, .outputs = 3};
    // The 5 cache and 2 fifo rows join the chunk, whose 24 frames shrink eightfold to 3, which
    // makes 10 rows of 3 scores.
    const ModelBlock block = memoryConformerTransformer(shape, {{"cache", 5}, {"fifo", 2}}, "embeddings");
    EXPECT_EQ(block.outputShape, (writer::Dims{1, 5 + 2 + 3, 3}));
    EXPECT_EQ(block.inputs[0].shape, (writer::Dims{1, 24, 16})) << "the chunk is frame-major";
    for (float v : run(block)) {
        EXPECT_GT(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
}

TEST(ModelBlocks, SubsamplingRoundsAFrameCountThatEightDoesNotDivideUp) {
    // An encoder window of 25 mel frames: 13, 7 and then 4 rows.
    const ConformerTransformerShape shape{.input = "mel", .output = "preds", .mels = 16, .frames = 25,
                                          .subsamplingChannels = 4, .width = 8, .heads = 2, .kernel = 3,
                                          .conformerLayers = 1, .transformerWidth = 4, .transformerHeads = 2,
                                          .transformerLayers = 0, .outputs = 3};
    const ModelBlock block = subsampledConformerTransformer(shape);
    EXPECT_EQ(block.outputShape, (writer::Dims{1, 4, 3}));
    EXPECT_EQ(run(block).size(), 12u);
}

TEST(ModelBlocks, RepeatedPredictionsOnRecycledBuffersGiveTheSameResults) {
    // Large enough that every intermediate tensor goes through the buffer cache.
    const ModelBlock block = conformerLayer(64, 4, 9, 1024);
    const auto model = testing::loadWritten(block.model);
    auto predict = [&](unsigned seed) {
        const auto values = testing::randomValues(64 * 1024, seed);
        const std::map<std::string, MLMultiArray> arrays{
            {"x", testing::makeArray(block.inputs[0].shape, values, MLMultiArrayDataType::float32)}};
        const MLDictionaryFeatureProvider inputs(arrays);
        return model->prediction(inputs)->multiArray(block.output)->toFloats();
    };
    const auto first = predict(1);
    // Without this check the test could pass with nothing ever returned to the cache, and so show
    // nothing about reuse.
    EXPECT_GT(FloatBufferCache::shared().cachedFloats(), 0u);
    // The second input leaves different numbers in the recycled buffers. An operation that read a
    // buffer before filling it would pick those up, and the third prediction would no longer equal
    // the first bit for bit.
    const auto other = predict(2);
    EXPECT_NE(other, first);
    EXPECT_EQ(predict(1), first);
}

} // namespace
} // namespace sonvale::platform::ml
