// Output filters for synthesized speech on one minute of 24 kHz audio. "share_of_audio" is the wall time
// of one pass per second of audio, printed as a time ("600us" is 0.06%; the budget for the three filters
// together is 0.1%, "1ms"). "realtime" is seconds of audio filtered per second of wall time. The filters
// are one serial pass each, so one core is what they use:
//   taskset -c 2 bench_tts_filters
#include "Sonvale/TTS/Shared/AudioPostProcessor.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

namespace post = sonvale::AudioPostProcessor;

constexpr float kSampleRate = 24000.0F;
constexpr double kAudioSeconds = 60.0;

// Noise over a slow tone: broadband, like speech, so no branch or denormal short-cut flatters the timing.
std::vector<float> minuteOfAudio() {
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> noise(-0.3F, 0.3F);
    std::vector<float> samples(static_cast<std::size_t>(kAudioSeconds * kSampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5F * std::sin(0.05F * static_cast<float>(i)) + noise(generator);
    return samples;
}

void report(benchmark::State &state) {
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["realtime"] = benchmark::Counter(kAudioSeconds * iterations, benchmark::Counter::kIsRate);
    // A rate inverted: wall seconds per second of audio.
    state.counters["share_of_audio"] =
        benchmark::Counter(kAudioSeconds * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Filter> void run(benchmark::State &state, Filter filter) {
    const auto original = minuteOfAudio();
    auto samples = original;
    for (auto _ : state) {
        state.PauseTiming();
        samples = original; // every pass filters the same signal, not an ever more filtered one
        state.ResumeTiming();
        filter(samples);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_AllThreeFilters(benchmark::State &state) {
    run(state, [](std::vector<float> &s) { post::applyTtsPostProcessing(s, kSampleRate, -6.0F, true); });
}

void BM_RemoveRumble(benchmark::State &state) {
    run(state, [](std::vector<float> &s) { post::removeRumble(s, kSampleRate, 80.0F); });
}

void BM_DeEss(benchmark::State &state) {
    run(state, [](std::vector<float> &s) { post::deEss(s, kSampleRate, 6000.0F, -6.0F); });
}

void BM_SmoothHighFrequencies(benchmark::State &state) {
    run(state, [](std::vector<float> &s) { post::smoothHighFrequencies(s, kSampleRate, 10000.0F); });
}

} // namespace

BENCHMARK(BM_AllThreeFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveRumble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeEss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothHighFrequencies)->Unit(benchmark::kMillisecond);
