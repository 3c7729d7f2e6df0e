// Speed of whole network blocks at the real models' sizes, each reported as a fraction of the machine's
// sgemm peak measured in the same run on the same threads: a FastConformer encoder layer, the SincNet
// segmentation model's bidirectional LSTM stack, a ResNet34 stack on an 80 × 200 feature map, and one
// transducer decoder step with its joint network. Two anchors are measured in the same run, each in
// alternating rounds with our side (minimum and median over the rounds): the LSTM stack against the same
// arithmetic written by hand with vectorized gates and its input projection on the pool's threads
// (`vs_handwritten`: our wall time over its wall time, `cpu_vs_handwritten` the same in CPU seconds), and
// the decoder step's weight reads against a memcpy of as many bytes split over the same threads
// (`fraction_of_memcpy`: bytes of weights per second over bytes copied per second).
#include "HandWrittenLstm.hpp"
#include "platform/math/ComputePool.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "support/AlternatingRounds.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <unistd.h>

namespace {

using namespace sonvale::platform::ml;
using sonvale::bench::AlternatingRounds;
using sonvale::bench::sgemmPeakFlops;
using sonvale::bench::timeOf;
using sonvale::platform::math::ComputePool;
namespace fs = std::filesystem;

MLMultiArray filled(const writer::Output &input) {
    MLMultiArray array(input.shape, arrayTypeFor(input.type, input.name));
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> distribution(-1, 1);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, input.type == writer::DType::int32 ? 7.0 : distribution(generator));
    return array;
}

using Seconds = std::chrono::duration<double>;

std::shared_ptr<MLModel> loadBlock(const blocks::ModelBlock &block) {
    const fs::path folder = fs::temp_directory_path() / ("bench_ml_blocks_" + std::to_string(::getpid()));
    block.model.write(folder / "Block.mlmodelc");
    auto model = MLModel::load(folder / "Block.mlmodelc");
    fs::remove_all(folder);
    return model;
}

MLDictionaryFeatureProvider inputsFor(const blocks::ModelBlock &block) {
    std::map<std::string, MLMultiArray> inputs;
    for (const auto &input : block.inputs)
        inputs.emplace(input.name, filled(input));
    return MLDictionaryFeatureProvider(inputs);
}

void reportRate(benchmark::State &state, const blocks::ModelBlock &block, double secondsPerRun) {
    const double peak = sgemmPeakFlops();
    const double achieved = block.flops / secondsPerRun;
    state.counters["GFLOPs"] = achieved * 1e-9;
    state.counters["sgemm_peak_GFLOPs"] = peak * 1e-9;
    state.counters["fraction_of_peak"] = achieved / peak;
    state.counters["threads"] = ComputePool::shared().threads();
}

// Mean seconds per prediction over the benchmark's iterations.
double runBlock(benchmark::State &state, const blocks::ModelBlock &block) {
    const auto model = loadBlock(block);
    const MLDictionaryFeatureProvider provider = inputsFor(block);
    benchmark::DoNotOptimize(model->prediction(provider)); // first run sizes the reused buffers
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(model->prediction(provider));
    const double perRun = Seconds(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    reportRate(state, block, perRun);
    return perRun;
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

// Shape of the segmentation model's recurrent part: 60 features, 4 layers of 2 × 128, 589 frames; one
// window, or the diarizer's batch of 32 windows.
constexpr std::int64_t kLstmFeatures = 60, kLstmHidden = 128, kLstmLayers = 4, kLstmFrames = 589, kLstmClasses = 7;

void SegmentationLstmStack(benchmark::State &state) {
    const std::int64_t batch = state.range(0);
    const auto block =
        blocks::bidirectionalLstmStack(kLstmFeatures, kLstmHidden, kLstmLayers, kLstmFrames, batch, kLstmClasses);
    const auto model = loadBlock(block);
    const MLDictionaryFeatureProvider provider = inputsFor(block);
    sonvale::bench::HandWrittenLstm handWritten(kLstmFeatures, kLstmHidden, kLstmLayers, kLstmFrames, batch,
                                                kLstmClasses);
    const std::vector<float> x(static_cast<std::size_t>(kLstmFrames * batch * kLstmFeatures), 0.25f);
    benchmark::DoNotOptimize(model->prediction(provider));
    benchmark::DoNotOptimize(handWritten.run(x).data());
    // CPU seconds count every thread's work, spinning included: on a loaded machine the wall times
    // compare threads that got unequal shares of the cores, the CPU times compare the work.
    AlternatingRounds rounds;
    for (auto _ : state) {
        rounds.add(timeOf([&] { benchmark::DoNotOptimize(model->prediction(provider)); }),
                   timeOf([&] { benchmark::DoNotOptimize(handWritten.run(x).data()); }));
        state.SetIterationTime(rounds.ours().back().wall);
    }
    reportRate(state, block, rounds.oursWall().median);
    state.counters["handwritten_ms"] = rounds.anchorWall().median * 1e3;
    AlternatingRounds::report(state, "vs_handwritten", rounds.timeRatio());
    AlternatingRounds::report(state, "cpu_vs_handwritten", rounds.cpuRatio());
}
BENCHMARK(SegmentationLstmStack)->Arg(1)->Arg(32)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

void Resnet34Stack(benchmark::State &state) {
    runBlock(state, blocks::resnetStack(32, 3, 80, 200));
}
BENCHMARK(Resnet34Stack)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes of weights one decoder step reads: the LSTM's two [4H, H] matrices, the joint network's encoder
// [H, E], prediction [H, H] and vocabulary [V, H] projections (the embedding lookup reads one row).
double decoderStepWeightBytes(std::int64_t hidden, std::int64_t encoderWidth, std::int64_t vocabulary) {
    const double values = 2.0 * 4.0 * double(hidden * hidden) + double(hidden * encoderWidth) +
                          double(hidden * hidden) + double(vocabulary * hidden);
    return values * sizeof(float);
}

// Copies `bytes` between two buffers touched beforehand, split into one range per thread of the shared
// compute pool: the step's weight reads run on those threads too.
class ParallelCopy {
public:
    explicit ParallelCopy(std::size_t bytes) : source_(bytes, 1), target_(bytes, 0) {}
    void run() {
        ComputePool::shared().parallelFor(
            static_cast<std::int64_t>(source_.size()), 1 << 16, [&](std::int64_t begin, std::int64_t end) {
                std::memcpy(target_.data() + begin, source_.data() + begin, static_cast<std::size_t>(end - begin));
            });
        benchmark::DoNotOptimize(target_.data());
    }

private:
    std::vector<char> source_, target_;
};

void TransducerDecoderStep(benchmark::State &state) {
    constexpr std::int64_t hidden = 640, encoderWidth = 1024, vocabulary = 1030;
    const auto block = blocks::transducerStep(hidden, encoderWidth, vocabulary);
    const auto model = loadBlock(block);
    const MLDictionaryFeatureProvider provider = inputsFor(block);
    const double bytes = decoderStepWeightBytes(hidden, encoderWidth, vocabulary);
    ParallelCopy copy(static_cast<std::size_t>(bytes));
    benchmark::DoNotOptimize(model->prediction(provider)); // first run sizes the reused buffers
    copy.run();
    AlternatingRounds rounds;
    for (auto _ : state) {
        rounds.add(timeOf([&] { benchmark::DoNotOptimize(model->prediction(provider)); }), timeOf([&] { copy.run(); }));
        state.SetIterationTime(rounds.ours().back().wall);
    }
    reportRate(state, block, rounds.oursWall().median);
    state.counters["weight_MB"] = bytes * 1e-6;
    state.counters["weights_GBps"] = bytes / rounds.oursWall().median * 1e-9;
    state.counters["memcpy_GBps"] = bytes / rounds.anchorWall().median * 1e-9;
    // Copy time over step time: 1 reads the weights as fast as the threads copy them.
    AlternatingRounds::report(state, "fraction_of_memcpy", rounds.speedRatio());
}
BENCHMARK(TransducerDecoderStep)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace
