// Speed of the clustering math on one core: the agglomerative warm start over a long recording's training
// embeddings, and VBx at the sizes the clustering stage hands it.
#include "Sonvale/Diarizer/Offline/AHCClustering.hpp"
#include "Sonvale/Diarizer/Offline/VBxClustering.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

// Embeddings scattered around `speakers` random centres, like those of a long meeting.
Rows speakerLikeRows(std::size_t count, std::size_t dimension, std::size_t speakers, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal;
    Rows centres(speakers, std::vector<double>(dimension));
    for (auto &centre : centres)
        for (double &value : centre)
            value = normal(engine);
    Rows rows(count, std::vector<double>(dimension));
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t d = 0; d < dimension; ++d)
            rows[i][d] = centres[i % speakers][d] + 0.8 * normal(engine);
    return rows;
}

void BM_AgglomerativeWarmStart(benchmark::State &state) {
    const Rows embeddings = speakerLikeRows(static_cast<std::size_t>(state.range(0)), 256, 12, 7);
    const sonvale::AHCClustering ahc;
    for (auto _ : state)
        benchmark::DoNotOptimize(ahc.cluster(embeddings, 0.6));
}
BENCHMARK(BM_AgglomerativeWarmStart)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_VBxTwentyIterations(benchmark::State &state) {
    const std::size_t frames = 5000;
    const std::size_t dimension = 128;
    const int speakers = 30;
    const Rows features = speakerLikeRows(frames, dimension, 10, 11);
    std::vector<int> labels(frames);
    for (std::size_t t = 0; t < frames; ++t)
        labels[t] = static_cast<int>(t % speakers);
    sonvale::VBxParameters parameters;
    parameters.maxIterations = 20;
    parameters.convergenceTolerance = 0.0; // run all twenty
    const sonvale::VBxClustering vbx(parameters, std::vector<double>(dimension, 2.0));
    for (auto _ : state) {
        const auto output = vbx.refine(features, labels);
        if (output.elbos().size() != 20)
            state.SkipWithError("VBx stopped early");
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_VBxTwentyIterations)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    openblas_set_num_threads(1);
    // Debug entries would only measure the log sink.
    sonvale::AppLogger::setMinimumLevel(sonvale::AppLogger::Level::info);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
