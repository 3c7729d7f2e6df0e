// Both voice activity detectors over an hour of audio (tone voices taking turns with silences) with
// random-weight models of the published sizes. Reported per detector: the real-time factor, the time
// during which no model prediction ran (the detector's own work) in seconds and as a share of the
// audio's duration, and the models' FLOP rate against the machine's sgemm peak.
//
//     bench_vad [--minutes=N]    (default 60)

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/VAD/FsmnVadManager.hpp"
#include "Sonvale/VAD/VadManager.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"
#include "vad-standins/VadRealSizeModels.hpp"
#include "vad-standins/VadStandInRepository.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using bench::ClockedModel;
using bench::PredictionClock;

double gMinutes = 60.0;

// Twenty-second rounds of the two tone voices, with a pause between them.
const std::vector<float> &audio() {
    // Rendered once, on the first call, and shared by both benchmarks. gMinutes must have its
    // final value by then, since a later change would not alter the samples.
    static const std::vector<float> samples = standins::renderConversationRounds(gMinutes, 9.0);
    return samples;
}

// Owns a temporary directory for the length of one benchmark. Declared there before the manager,
// it is destroyed after it, so the model files stay in place while the manager exists.
struct Folder {
    std::filesystem::path path;
    Folder() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/vad-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

// Wraps a loaded model so that its predictions are timed on `clock`. Models given the same clock
// add to one total, which report() takes as `busy`.
std::shared_ptr<ClockedModel> clocked(const std::filesystem::path &bundle, PredictionClock &clock,
                                      platform::ml::MLComputeUnits units) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return std::make_shared<ClockedModel>(platform::ml::MLModel::load(bundle, configuration), clock);
}

// `wall` and `busy` are in seconds. The audio's duration is the requested gMinutes, not the sample
// count: 60 minutes are 3600 s, so a wall time of 36 s gives an rtf of 0.01.
void report(benchmark::State &state, double wall, double busy, double flops, std::size_t segments) {
    const double audioSeconds = gMinutes * 60.0;
    const double outside = wall - busy;
    // Divided by prediction time rather than wall time, so the detector's own work does not lower
    // the models' rate.
    const double rate = flops / busy;
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = outside;
    state.counters["outside_share_of_audio"] = outside / audioSeconds;
    state.counters["gflops"] = rate / 1e9;
    state.counters["share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    state.counters["segments"] = static_cast<double>(segments);
}

void BM_SileroStyleRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Folder folder;
    standins::writeSileroRepository(folder.path, standins::VadModelSize::realSize);
    PredictionClock clock;
    VadManager manager(VadConfig::defaultConfig(), clocked(folder.path / std::string(ModelNames::VAD::sileroVadFile),
                                                           clock, platform::ml::MLComputeUnits::all));
    const auto &samples = audio();
    double wall = 0;
    std::size_t blocks = 0, segments = 0;
    for (auto _ : state) {
        clock.reset();
        const auto start = Clock::now();
        const auto results = manager.process(samples);
        // Segmentation sits inside the timed span, so it adds to the time outside predictions.
        segments = manager.segmentSpeech(results, static_cast<std::int64_t>(samples.size())).size();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        // The number of results stands for the number of model blocks in the FLOP figure below.
        blocks = results.size();
        state.SetIterationTime(wall);
    }
    report(state, wall, clock.busySeconds(), static_cast<double>(blocks) * standins::sileroRealSizeFlopsPerBlock(),
           segments);
}
BENCHMARK(BM_SileroStyleRealSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FsmnRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Folder folder;
    standins::writeFsmnRepository(folder.path, standins::VadModelSize::realSize);
    PredictionClock clock;
    // Both models report to one clock, so the busy time is that of preprocessor and scorer
    // together, though they ask for different compute units.
    FsmnVadManager manager({clocked(folder.path / std::string(ModelNames::FsmnVad::preprocessorFile), clock,
                                    platform::ml::MLComputeUnits::cpuOnly),
                            clocked(folder.path / std::string(ModelNames::FsmnVad::scorerFile), clock,
                                    platform::ml::MLComputeUnits::cpuAndNeuralEngine)});
    const auto &samples = audio();
    double wall = 0;
    std::size_t segments = 0;
    for (auto _ : state) {
        clock.reset();
        const auto start = Clock::now();
        segments = manager.detect(samples).size();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    // Every chunk's scorer runs over its whole bucket: count the padded frames too.
    const double frames = static_cast<double>(samples.size()) / 160.0;
    // A chunk is counted as two frames fewer than its number of 160-sample hops, and a partial
    // last chunk as a whole one. Chunks of 1600 samples, for example, would give 8 frames each, so
    // 20 frames would need 3 chunks.
    const double chunks = std::ceil(frames / (FsmnVadManager::chunkSamples / 160 - 2));
    // The preprocessor's cost follows the audio's frames, while the scorer is charged the largest
    // bucket for every chunk, the last one included.
    const double flops =
        frames * standins::fsmnPreprocessorFlopsPerFrame() +
        chunks * static_cast<double>(FsmnVadManager::largestBucket) * standins::fsmnScorerFlopsPerFrame();
    report(state, wall, clock.busySeconds(), flops, segments);
}
BENCHMARK(BM_FsmnRealSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
