// Loading the multilingual streaming recognizer from a folder of production-size models (random
// weights): the first load, which compiles the encoder package and keeps the bundle beside it, the
// second load, which finds the kept bundle, and the warm-up predictions inside that second load. Each is
// reported in seconds and as a share of the first load.
//
//     bench_multilingual_load [--repeats=N]    (default 1: loads per measurement)

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using Clock = std::chrono::steady_clock;
using Manager = StreamingNemotronMultilingualAsrManager;

int gRepeats = 1;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MultilingualLoad(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/multilingual-load-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const double encoderFlops = asr::writeRealSizeNemotronMultilingualFolder(folder).encoderPerChunk;

    bench::PredictionClock clock;
    Manager::ModelAccess access;
    access.load = [&](const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
        return std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration), clock);
    };

    double first = 0, second = 0, warmup = 0;
    for (auto _ : state) {
        for (int repeat = 0; repeat < gRepeats; ++repeat) {
            std::filesystem::remove_all(folder / "encoder.mlmodelc");
            auto start = Clock::now();
            Manager(std::nullopt, access).loadModels(folder);
            first += secondsSince(start);

            clock.reset();
            start = Clock::now();
            Manager(std::nullopt, access).loadModels(folder);
            second += secondsSince(start);
            warmup += clock.busySeconds();
        }
        state.SetIterationTime(first);
    }
    std::filesystem::remove_all(folder);
    first /= gRepeats;
    second /= gRepeats;
    warmup /= gRepeats;
    state.counters["first_load_s"] = first;
    state.counters["second_load_s"] = second;
    state.counters["second_share_of_first"] = second / first;
    state.counters["warmup_s"] = warmup;
    state.counters["warmup_share_of_first"] = warmup / first;
    state.counters["compile_and_keep_s"] = first - second;
    state.counters["encoder_gflop_per_chunk"] = encoderFlops / 1e9;
}
BENCHMARK(BM_MultilingualLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(
        argc, argv, "--repeats=", [](double value) { gRepeats = std::max(1, static_cast<int>(value)); });
}
