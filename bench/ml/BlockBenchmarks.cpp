// Speed of whole network blocks at the real models' sizes, each reported as a fraction of the machine's
// sgemm peak measured in the same run on the same threads: a FastConformer encoder layer, the SincNet
// segmentation model's bidirectional LSTM stack, a ResNet34 stack on an 80 × 200 feature map, and one
// transducer decoder step with its joint network.
#include "platform/math/ComputePool.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace sonvale::platform::ml;
using sonvale::platform::math::ComputePool;
using sonvale::bench::sgemmPeakFlops;
namespace fs = std::filesystem;

MLMultiArray filled(const writer::Output &input) {
    MLMultiArray array(input.shape, arrayTypeFor(input.type, input.name));
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> distribution(-1, 1);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, input.type == writer::DType::int32 ? 7.0 : distribution(generator));
    return array;
}

void runBlock(benchmark::State &state, const blocks::ModelBlock &block) {
    const fs::path folder = fs::temp_directory_path() / ("bench_ml_blocks_" + std::to_string(::getpid()));
    block.model.write(folder / "Block.mlmodelc");
    const auto model = MLModel::load(folder / "Block.mlmodelc");
    fs::remove_all(folder);
    std::map<std::string, MLMultiArray> inputs;
    for (const auto &input : block.inputs)
        inputs.emplace(input.name, filled(input));
    const MLDictionaryFeatureProvider provider(inputs);
    benchmark::DoNotOptimize(model->prediction(provider)); // first run sizes the reused buffers
    const double peak = sgemmPeakFlops();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(model->prediction(provider));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double achieved = block.flops * static_cast<double>(state.iterations()) / elapsed.count();
    state.counters["GFLOPs"] = achieved * 1e-9;
    state.counters["sgemm_peak_GFLOPs"] = peak * 1e-9;
    state.counters["fraction_of_peak"] = achieved / peak;
    state.counters["threads"] = ComputePool::shared().threads();
}

void SgemmPeak(benchmark::State &state) {
    double peak = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(peak = sgemmPeakFlops());
    state.counters["GFLOPs"] = peak * 1e-9;
    state.counters["threads"] = ComputePool::shared().threads();
}
BENCHMARK(SgemmPeak)->Iterations(1);

void ConformerLayer(benchmark::State &state) {
    runBlock(state, blocks::conformerLayer(1024, 8, 9, state.range(0)));
}
BENCHMARK(ConformerLayer)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void SegmentationLstmStack(benchmark::State &state) {
    runBlock(state, blocks::bidirectionalLstmStack(60, 128, 4, 589, 7));
}
BENCHMARK(SegmentationLstmStack)->Unit(benchmark::kMillisecond)->UseRealTime();

void Resnet34Stack(benchmark::State &state) {
    runBlock(state, blocks::resnetStack(32, 3, 80, 200));
}
BENCHMARK(Resnet34Stack)->Unit(benchmark::kMillisecond)->UseRealTime();

void TransducerDecoderStep(benchmark::State &state) {
    runBlock(state, blocks::transducerStep(640, 1024, 1030));
}
BENCHMARK(TransducerDecoderStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
