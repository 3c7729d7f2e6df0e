// Log-mel front end throughput. The "realtime" counter is seconds of 16 kHz audio processed per second of
// wall time, i.e. the multiple of real time. Run pinned to one core with one BLAS thread:
//   OPENBLAS_NUM_THREADS=1 taskset -c 2 bench_mel
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using sonvale::AudioMelSpectrogram;

constexpr int kSampleRate = 16000;
constexpr double kAudioSeconds = 10.0;

std::vector<float> noise() {
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> samples(static_cast<std::size_t>(kAudioSeconds * kSampleRate));
    for (auto &s : samples)
        s = sample(generator);
    return samples;
}

void reportRealTime(benchmark::State &state) {
    state.counters["realtime"] =
        benchmark::Counter(kAudioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ComputeFlatTransposed(benchmark::State &state) {
    AudioMelSpectrogram mel; // 16 kHz, 128 mels, 512-point FFT, 10 ms hop
    const auto audio = noise();
    for (auto _ : state)
        benchmark::DoNotOptimize(mel.computeFlatTransposed(audio));
    reportRealTime(state);
}

void BM_ComputeFlat(benchmark::State &state) {
    AudioMelSpectrogram mel;
    const auto audio = noise();
    for (auto _ : state)
        benchmark::DoNotOptimize(mel.computeFlat(audio));
    reportRealTime(state);
}

void BM_ComputeNested(benchmark::State &state) {
    AudioMelSpectrogram mel;
    const auto audio = noise();
    for (auto _ : state)
        benchmark::DoNotOptimize(mel.compute(audio));
    reportRealTime(state);
}

} // namespace

BENCHMARK(BM_ComputeFlatTransposed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeNested)->Unit(benchmark::kMillisecond);
