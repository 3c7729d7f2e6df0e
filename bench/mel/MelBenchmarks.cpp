// Log-mel front end throughput. The "realtime" counter is seconds of 16 kHz audio processed per second of
// wall time, i.e. the multiple of real time. Run pinned to one core with one BLAS thread:
//   OPENBLAS_NUM_THREADS=1 taskset -c 2 bench_mel
// BM_AgainstNumpy times 10 minutes against a vectorized numpy reference in double precision (the script
// beside this file, run on the same core), in alternating rounds of one run each, and reports the time
// ratio's minimum and median over the rounds and the largest difference.
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "support/AlternatingRounds.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using sonvale::AudioMelSpectrogram;
using sonvale::bench::AlternatingRounds;
using sonvale::bench::Timing;

constexpr int kSampleRate = 16000;
constexpr double kAudioSeconds = 10.0;

std::vector<float> noise(double seconds = kAudioSeconds) {
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * kSampleRate));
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

template <typename T> void writeValues(const std::filesystem::path &file, const std::vector<T> &values) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

std::vector<double> readDoubles(const std::filesystem::path &file) {
    std::vector<double> values(std::filesystem::file_size(file) / sizeof(double));
    std::ifstream(file, std::ios::binary)
        .read(reinterpret_cast<char *>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
    return values;
}

// Writes the reference's inputs into `folder`.
void writeNumpyInputs(const std::filesystem::path &folder, const AudioMelSpectrogram &mel,
                      const std::vector<float> &audio) {
    writeValues(folder / "audio.f32", audio);
    writeValues(folder / "window.f32", mel.getHannWindow());
    std::vector<float> filterbank;
    for (const auto &row : mel.getFilterbank())
        filterbank.insert(filterbank.end(), row.begin(), row.end());
    writeValues(folder / "filterbank.f32", filterbank);
    char floor[32];
    std::snprintf(floor, sizeof floor, "%.9g", static_cast<double>(mel.logFloor()));
    char preemph[32];
    std::snprintf(preemph, sizeof preemph, "%.9g", static_cast<double>(mel.preemph()));
    std::ofstream(folder / "settings.json") << "{\"n_fft\": " << mel.nFFT() << ", \"hop\": " << mel.hopLength()
                                            << ", \"preemph\": " << preemph << ", \"log_floor\": " << floor << "}";
}

// Runs the reference once on the inputs in `folder`; returns the seconds of its computation (the
// interpreter's start and the files' reading and writing excluded), or -1 when it did not run.
double runNumpyReference(const std::filesystem::path &folder) {
    const std::string command = "/usr/bin/python3 '" NUMPY_LOGMEL_SCRIPT "' '" + folder.string() + "' 1";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    double seconds = -1.0;
    if (pipe) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1)
            seconds = -1.0;
        ::pclose(pipe);
    }
    return seconds;
}

struct Differences {
    double anywhere = 0.0;
    // Only bands at most 50 dB below their frame's strongest: further down, single-precision spectra
    // carry rounding noise of the frame's loud bins (any float FFT does).
    double within50dB = 0.0;
};

Differences largestDifferences(const std::vector<float> &ours, const std::vector<double> &reference, std::size_t count,
                               int bands) {
    const double fiftyDecibels = 5.0 * std::log(10.0);
    Differences result;
    for (std::size_t frame = 0; frame < count; frame += static_cast<std::size_t>(bands)) {
        const double strongest = *std::max_element(reference.begin() + static_cast<std::ptrdiff_t>(frame),
                                                   reference.begin() + static_cast<std::ptrdiff_t>(frame) + bands);
        for (std::size_t i = frame; i < frame + static_cast<std::size_t>(bands); ++i) {
            const double difference = std::abs(static_cast<double>(ours[i]) - reference[i]);
            result.anywhere = std::max(result.anywhere, difference);
            if (reference[i] >= strongest - fiftyDecibels)
                result.within50dB = std::max(result.within50dB, difference);
        }
    }
    return result;
}

void BM_AgainstNumpy(benchmark::State &state) {
    constexpr double kMinutes = 10.0;
    constexpr int kRounds = 5;
    AudioMelSpectrogram mel;
    const auto audio = noise(kMinutes * 60.0);
    const auto folder = std::filesystem::temp_directory_path() / ("bench_mel_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    writeNumpyInputs(folder, mel, audio);
    for (auto _ : state) {
        // One result reused from round to round, as a caller computing many spectrograms keeps it: the
        // first round also pays for the result's fresh memory.
        AudioMelSpectrogram::FlatResult result;
        bool referenceRan = true;
        const auto rounds = AlternatingRounds::run(
            kRounds,
            [&] {
                return sonvale::bench::timeOf(
                    [&] { mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, result); });
            },
            [&] {
                const double seconds = runNumpyReference(folder);
                referenceRan = referenceRan && seconds > 0.0;
                return Timing{seconds, 0.0};
            });
        if (!referenceRan) {
            state.SkipWithError("the numpy reference did not run (python3-numpy installed?)");
            break;
        }
        const auto expected = readDoubles(folder / "mel.f64");
        const std::size_t compared =
            std::min(expected.size(), static_cast<std::size_t>(result.melLength * mel.nMels()));
        const auto difference = largestDifferences(result.mel, expected, compared, mel.nMels());
        state.counters["realtime"] = kMinutes * 60.0 / rounds.oursWall().minimum;
        AlternatingRounds::report(state, "timeVsNumpy", rounds.timeRatio());
        state.counters["firstRoundVsNumpy"] = rounds.ours().front().wall / rounds.anchors().front().wall;
        state.counters["maxDifference"] = difference.anywhere;
        state.counters["maxDifferenceWithin50dB"] = difference.within50dB;
        state.counters["framesCompared"] = static_cast<double>(compared / static_cast<std::size_t>(mel.nMels()));
    }
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(BM_AgainstNumpy)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ComputeFlatTransposed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeNested)->Unit(benchmark::kMillisecond);
