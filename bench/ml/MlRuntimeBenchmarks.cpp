// Throughput of the CPU runtime on shapes typical of the speech models: a 1024-wide linear layer over
// a chunk of frames, an elementwise chain on a mel-sized tensor, a softmax over a vocabulary, a ResNet
// stage's 3 × 3 convolution, loading a model with 4 M stored weights, and a decode step's cache update:
// one row written into each of 24 half-precision [512, 1024] state buffers, against a step that
// converts those buffers whole.
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace sonvale::platform::ml;
using namespace sonvale::platform::ml::writer;
namespace fs = std::filesystem;

// Folder that lives as long as the object. The name depends only on the process id, so two objects
// alive together would share one folder and the first to go would delete it for both. Each
// benchmark declares it as its first local, so it is destroyed after the models loaded from it.
struct ScratchFolder {
    fs::path path = fs::temp_directory_path() / ("bench_ml_" + std::to_string(::getpid()));
    ScratchFolder() { fs::create_directories(path); }
    ~ScratchFolder() { fs::remove_all(path); }
};

// The generator is seeded anew on each call, so runs are repeatable, and two calls return the same
// leading values: in the linear model the bias equals the start of the weights.
std::vector<float> noise(std::size_t count) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> distribution(-1, 1);
    std::vector<float> values(count);
    for (float &value : values)
        value = distribution(generator);
    return values;
}

// Fills through a float pointer, which is why the array type is fixed to float32; the number of
// values comes from the shape.
MLMultiArray filled(std::vector<std::int64_t> shape) {
    MLMultiArray array(shape, MLMultiArrayDataType::float32);
    const auto values = noise(static_cast<std::size_t>(array.count()));
    std::copy(values.begin(), values.end(), array.data<float>());
    return array;
}

// Writes a one-operation model with a square weight matrix to `folder` and loads it back. The
// folder stays on disk, which the loading benchmark relies on to load it again.
std::shared_ptr<MLModel> linearModel(const fs::path &folder, std::int64_t frames, std::int64_t width) {
    ModelWriter model;
    model.input("x", DType::fp32, {1, frames, width})
        .constant("w", DType::fp32, {width, width}, noise(static_cast<std::size_t>(width * width)))
        .constant("b", DType::fp32, {width}, noise(static_cast<std::size_t>(width)))
        .op("linear", {{"x", ref("x")}, {"weight", ref("w")}, {"bias", ref("b")}},
            {{"y", DType::fp32, {1, frames, width}}})
        .output("y");
    model.write(folder);
    return MLModel::load(folder);
}

void LinearLayer(benchmark::State &state) {
    ScratchFolder scratch;
    const std::int64_t frames = state.range(0), width = 1024;
    const auto model = linearModel(scratch.path / "Linear.mlmodelc", frames, width);
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(filled({1, frames, width}))}});
    for (auto _ : state)
        benchmark::DoNotOptimize(model->prediction(input));
    // Counts one multiplication and one addition per weight and frame, leaving out the bias:
    // 2,097,152 operations for one frame, 209,715,200 for 100.
    state.SetItemsProcessed(state.iterations() * frames * width * width * 2);
    state.SetLabel("FLOP/s in items");
}
BENCHMARK(LinearLayer)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// Chains three operations in which each result feeds the next and all keep the input's shape, so
// the time covers passing the intermediate tensors along as well as the arithmetic.
void ElementwiseChain(benchmark::State &state) {
    ScratchFolder scratch;
    const Dims shape{1, 128, 3000};
    ModelWriter model;
    model.input("x", DType::fp32, shape)
        .op("mul", {{"x", ref("x")}, {"y", f32(0.5f)}}, {{"a", DType::fp32, shape}})
        .op("add", {{"x", ref("a")}, {"y", f32(1e-5f)}}, {{"b", DType::fp32, shape}})
        .op("log", {{"x", ref("b")}}, {{"y", DType::fp32, shape}})
        .output("y");
    model.write(scratch.path / "Chain.mlmodelc");
    const auto loaded = MLModel::load(scratch.path / "Chain.mlmodelc");
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(filled(shape))}});
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded->prediction(input));
    // An item is one element passing through one operation: 128 × 3000 × 3 = 1,152,000 per
    // prediction.
    state.SetItemsProcessed(state.iterations() * 128 * 3000 * 3);
}
BENCHMARK(ElementwiseChain)->Unit(benchmark::kMillisecond);

void BroadcastBias(benchmark::State &state) {
    ScratchFolder scratch;
    const Dims shape{1, 512, 1024};
    ModelWriter model;
    // The 1024 bias values line up with the last axis, so the same vector is added to each of the
    // 512 rows.
    model.input("x", DType::fp32, shape)
        .constant("b", DType::fp32, {1024}, noise(1024))
        .op("add", {{"x", ref("x")}, {"y", ref("b")}}, {{"y", DType::fp32, shape}})
        .output("y");
    model.write(scratch.path / "Bias.mlmodelc");
    const auto loaded = MLModel::load(scratch.path / "Bias.mlmodelc");
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(filled(shape))}});
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded->prediction(input));
    state.SetItemsProcessed(state.iterations() * 512 * 1024);
}
BENCHMARK(BroadcastBias)->Unit(benchmark::kMillisecond);

void MeanOverFeatures(benchmark::State &state) {
    ScratchFolder scratch;
    const Dims shape{1, 512, 1024};
    ModelWriter model;
    // Axis -1 is the 1024-wide one, and keeping the reduced dimension gives [1, 512, 1] instead of
    // [1, 512]; the declared output shape has to agree with that flag.
    model.input("x", DType::fp32, shape)
        .op("reduce_mean", {{"x", ref("x")}, {"axes", ints({-1})}, {"keep_dims", boolean(true)}},
            {{"y", DType::fp32, {1, 512, 1}}})
        .output("y");
    model.write(scratch.path / "Mean.mlmodelc");
    const auto loaded = MLModel::load(scratch.path / "Mean.mlmodelc");
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(filled(shape))}});
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded->prediction(input));
    // Items are the elements read, 524,288 per prediction, not the 512 means written.
    state.SetItemsProcessed(state.iterations() * 512 * 1024);
}
BENCHMARK(MeanOverFeatures)->Unit(benchmark::kMillisecond);

// The other two dimensions are 1, so a prediction computes a single softmax over 8193 values. No
// item count is set, so only the time is reported.
void VocabularySoftmax(benchmark::State &state) {
    ScratchFolder scratch;
    const Dims shape{1, 1, 8193};
    ModelWriter model;
    model.input("x", DType::fp32, shape)
        .op("softmax", {{"x", ref("x")}, {"axis", i32(-1)}}, {{"y", DType::fp32, shape}})
        .output("y");
    model.write(scratch.path / "Softmax.mlmodelc");
    const auto loaded = MLModel::load(scratch.path / "Softmax.mlmodelc");
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(filled(shape))}});
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded->prediction(input));
}
BENCHMARK(VocabularySoftmax)->Unit(benchmark::kMicrosecond);

// One 3 × 3 convolution of a ResNet stage: `channels` in and out over an 80 × 200 feature map.
void Convolution3x3(benchmark::State &state) {
    ScratchFolder scratch;
    const std::int64_t channels = state.range(0);
    const Dims shape{1, channels, 80, 200};
    ModelWriter model;
    // One row or column of padding on each side makes up for what the 3 × 3 kernel trims (80 + 2 -
    // 3 + 1 = 80), so the output can be declared with the input's shape.
    model.input("x", DType::fp32, shape)
        .constant("w", DType::fp32, {channels, channels, 3, 3},
                  noise(static_cast<std::size_t>(channels * channels * 9)))
        .op("conv", {{"x", ref("x")}, {"weight", ref("w")}, {"pad_type", str("custom")}, {"pad", ints({1, 1, 1, 1})}},
            {{"y", DType::fp32, shape}})
        .output("y");
    model.write(scratch.path / "Conv.mlmodelc");
    const auto loaded = MLModel::load(scratch.path / "Conv.mlmodelc");
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(filled(shape))}});
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded->prediction(input));
    // Each output value takes channels × 9 multiply-add pairs, with padded border positions
    // counted in full. That is 294,912,000 operations for 32 channels and four times as many for
    // 64.
    state.SetItemsProcessed(state.iterations() * 2 * channels * channels * 9 * 80 * 200);
    state.SetLabel("FLOP/s in items");
}
// Real time makes the rate use wall time; the default CPU time covers the main thread only and
// would miss work done on other threads.
BENCHMARK(Convolution3x3)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadWeights(benchmark::State &state) {
    ScratchFolder scratch;
    // Called for the files it leaves behind; the returned model is dropped. One frame is enough
    // because no prediction runs here.
    linearModel(scratch.path / "Load.mlmodelc", 1, 2048);
    // The loaded model is released at the end of each iteration, so its destruction is timed along
    // with the load.
    for (auto _ : state)
        benchmark::DoNotOptimize(MLModel::load(scratch.path / "Load.mlmodelc"));
    // 2048 × 2048 float weights make 16,777,216 bytes per load; the 8 KB bias is not counted.
    state.SetBytesProcessed(state.iterations() * 2048 * 2048 * 4);
}
BENCHMARK(LoadWeights)->Unit(benchmark::kMillisecond);

// 24 layers of [512, 1024] fp16 cache. `rowOnly`: each layer's state gets row `position` replaced
// (read_state -> slice_update -> write_state, which the runtime runs in place); otherwise each buffer is
// read and written back whole, the cost of converting the entire state once per step.
std::shared_ptr<MLModel> cacheStepModel(const fs::path &folder, bool rowOnly) {
    constexpr int layers = 24;
    // Model state belongs to Core ML's iOS 18 operation set, so the stateful operations below need
    // this target.
    ModelWriter model("ios18");
    // The position comes in as an input, so the row can move between predictions without
    // rebuilding the model. All layers share the same row and position.
    model.input("row", DType::fp16, {1, 1024}).input("begin", DType::int32, {2}).input("end", DType::int32, {2});
    for (int i = 0; i < layers; ++i)
        model.state("k_cache" + std::to_string(i), DType::fp16, {512, 1024});
    for (int i = 0; i < layers; ++i) {
        // The layer index keeps value names distinct within the one program: layer 3 uses
        // k_cache3, old3 and updated3.
        const std::string cache = "k_cache" + std::to_string(i), old = "old" + std::to_string(i),
                          updated = "updated" + std::to_string(i);
        model.op("read_state", {{"input", ref(cache)}}, {{old, DType::fp16, {512, 1024}}});
        if (rowOnly) {
            model.op("slice_update",
                     {{"x", ref(old)}, {"update", ref("row")}, {"begin", ref("begin")}, {"end", ref("end")}},
                     {{updated, DType::fp16, {512, 1024}}});
            model.op("write_state", {{"data", ref(updated)}, {"input", ref(cache)}});
        } else {
            // Writes the values back unchanged. This moves 24 × 512 × 1024 = 12,582,912 values per
            // step, against 24 × 1024 = 24,576 in the row variant.
            model.op("write_state", {{"data", ref(old)}, {"input", ref(cache)}});
        }
    }
    // The caches feed no output. `y` is only a copy of the input row, the same in both variants,
    // so they differ in their state work alone.
    model.op("identity", {{"x", ref("row")}}, {{"y", DType::fp16, {1, 1024}}}).output("y");
    model.write(folder);
    return MLModel::load(folder);
}

void CacheStep(benchmark::State &state) {
    ScratchFolder scratch;
    const bool rowOnly = state.range(0) != 0;
    const auto model = cacheStepModel(scratch.path / "CacheStep.mlmodelc", rowOnly);
    // One state serves all iterations, and each overwrites the same row, so the work per step
    // stays constant.
    const auto cache = model->makeState();
    MLMultiArray row({1, 1024}, MLMultiArrayDataType::float16);
    MLMultiArray begin({2}, MLMultiArrayDataType::int32), end({2}, MLMultiArrayDataType::int32);
    // The end is exclusive: 100 to 101 selects one row of the 512, matching the {1, 1024} update,
    // and 1024 ends the slice at the full row width.
    begin.data<std::int32_t>()[0] = 100;
    end.data<std::int32_t>()[0] = 101;
    end.data<std::int32_t>()[1] = 1024;
    // The whole-state variant gets `begin` and `end` too, since the model declares them as inputs
    // in both cases although only `slice_update` reads them.
    const MLDictionaryFeatureProvider input(
        {{"row", MLFeatureValue(row)}, {"begin", MLFeatureValue(begin)}, {"end", MLFeatureValue(end)}});
    for (auto _ : state)
        benchmark::DoNotOptimize(model->prediction(input, *cache));
    state.SetLabel(rowOnly ? "one row per layer, in place" : "whole state converted");
}
BENCHMARK(CacheStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
