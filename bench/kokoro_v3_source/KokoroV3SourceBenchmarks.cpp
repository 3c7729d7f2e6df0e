// The harmonic source of the v3 Kokoro pipeline on one core: the waveform and its spectrum for the
// longest pitch curve (4000 values, 50 s of audio at 24 kHz) and for a typical chunk (400 values).
// Reported: the wall time against the audio it stands for (the goal is at most 0.2 %), the share of it
// spent in the spectrum, and the spectrum's matrix product against the sgemm peak of OpenBLAS on one
// thread measured in the same run, and the page faults of the last run. The process runs its numeric work on one thread
// (OPENBLAS_NUM_THREADS=1 is set before the compute pool starts).
//
//     bench_kokoro_v3_source

#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;

long minorPageFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

KokoroAneV3NativeSource standInSource() {
    char pattern[] = "/tmp/kokoro-v3-source-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    std::ofstream(folder / "native-source.json") << kokorostandins::nativeSourceJSON();
    KokoroAneV3NativeSource source(folder / "native-source.json");
    std::filesystem::remove_all(folder);
    return source;
}

// A speaking voice: a slow glide between 90 and 260 Hz with an unvoiced value now and then.
std::vector<float> pitchCurve(std::size_t count) {
    std::vector<float> f0(count);
    for (std::size_t i = 0; i < count; ++i)
        f0[i] = i % 37 < 5 ? 0.0F : 175.0F + 85.0F * static_cast<float>(std::sin(static_cast<double>(i) * 0.013));
    return f0;
}

void BM_KokoroV3SourceOneCore(benchmark::State &state) {
    const KokoroAneV3NativeSource source = standInSource();
    const std::vector<float> f0 = pitchCurve(static_cast<std::size_t>(state.range(0)));
    double wall = 0, spectrumSeconds = 0;
    std::size_t frames = 0;
    long faults = 0;
    for (auto _ : state) {
        const long faultsBefore = minorPageFaults();
        const auto start = Clock::now();
        const std::vector<float> waveform = source.waveform(f0);
        const auto spectrumStart = Clock::now();
        const std::vector<float> features = source.spectrum(waveform);
        spectrumSeconds = secondsSince(spectrumStart);
        wall = secondsSince(start);
        frames = features.size() / KokoroAneV3NativeSource::rows;
        faults = minorPageFaults() - faultsBefore;
        benchmark::DoNotOptimize(features.data());
        state.SetIterationTime(wall);
    }
    const double audioSeconds = static_cast<double>(f0.size()) * KokoroAneV3NativeSource::samplesPerPitchValue /
                                KokoroAneV3NativeSource::sampleRate;
    const double productFlops =
        2.0 * KokoroAneV3NativeSource::rows * KokoroAneV3NativeSource::frameLength * static_cast<double>(frames);
    const double peak = bench::sgemmPeakFlops();
    state.counters["audio_s"] = audioSeconds;
    state.counters["wall_s"] = wall;
    state.counters["share_of_audio"] = wall / audioSeconds;
    state.counters["spectrum_share"] = spectrumSeconds / wall;
    state.counters["spectrum_gflops"] = productFlops / spectrumSeconds / 1e9;
    state.counters["sgemm_peak_gflops"] = peak / 1e9;
    // First touches of the fresh arrays: cheap on a quiet machine, a large share of the time on a loaded one.
    state.counters["page_faults"] = static_cast<double>(faults);
}
BENCHMARK(BM_KokoroV3SourceOneCore)->Arg(4000)->Arg(400)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Before anything starts the compute pool, which sizes itself from this.
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
