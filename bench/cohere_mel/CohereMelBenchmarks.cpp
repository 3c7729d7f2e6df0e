// The Cohere log-mel front end on one 35-s window (the most one encoder pass takes). Counters:
// "realtime", seconds of audio per second of wall time (the goal is at least 1000 on one core), and
// "vsNumpy", how many times faster than the float64 NumPy reference (tests/Sonvale/ASR/Cohere) on the
// same audio, one extraction each in alternating rounds after both have computed it once (minimum and
// median over the rounds). Run pinned to one core:
//   taskset -c 2 bench_cohere_mel
#include "Sonvale/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "support/AlternatingRounds.hpp"
#include "support/PythonReference.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace {

using sonvale::CohereMelSpectrogram;
using sonvale::bench::AlternatingRounds;

constexpr int kSampleRate = 16000;
constexpr double kAudioSeconds = 35.0;
constexpr int kRounds = 5;

std::vector<float> noisyTones() {
    std::mt19937 generator(3);
    std::normal_distribution<float> noise(0.0F, 0.02F);
    std::vector<float> samples(static_cast<std::size_t>(kAudioSeconds * kSampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2F * static_cast<float>(std::sin(0.19 * static_cast<double>(i))) + noise(generator);
    return samples;
}

// Seconds of one extraction by the NumPy reference, timed after its answer is computed.
double numpySeconds(const std::vector<float> &audio, const CohereMelSpectrogram::Config &config) {
    const auto answer = sonvale::testing::askPythonReference(
        SONVALE_SOURCE_DIR "/tests/Sonvale/ASR/Cohere/mel_reference.py", {{"samples", audio},
                                                                          {"sampleRate", config.sampleRate},
                                                                          {"winLength", config.winLength},
                                                                          {"hopLength", config.hopLength},
                                                                          {"nMels", config.nMels},
                                                                          {"fMin", config.fMin},
                                                                          {"fMax", config.fMax},
                                                                          {"preemph", config.preemph},
                                                                          {"magPower", config.magPower},
                                                                          {"logZeroGuard", config.logZeroGuard},
                                                                          {"cmvnEpsilon", config.cmvnEpsilon},
                                                                          {"timeRuns", 1}});
    return answer.at("seconds").get<double>();
}

void BM_CohereMel35Seconds(benchmark::State &state) {
    const auto config = CohereMelSpectrogram::Config::modelPreset();
    const CohereMelSpectrogram mel(config);
    const auto audio = noisyTones();
    benchmark::DoNotOptimize(mel.compute(audio));
    for (auto _ : state) {
        const auto rounds = AlternatingRounds::run(
            kRounds, [&] { return sonvale::bench::timeOf([&] { benchmark::DoNotOptimize(mel.compute(audio)); }); },
            [&] {
                return sonvale::bench::Timing{numpySeconds(audio, config), 0.0};
            });
        state.SetIterationTime(rounds.oursWall().median);
        state.counters["realtime"] = kAudioSeconds / rounds.oursWall().median;
        AlternatingRounds::report(state, "vsNumpy", rounds.speedRatio());
    }
}

} // namespace

BENCHMARK(BM_CohereMel35Seconds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
